/*
 * Turns the room client's statistics reports into the JSON the page reads. A fixed table says
 * which report types are kept and which members of each, with the kind each member must have. The
 * command holds the slot, asks the live microphone and then each subscribed remote microphone for
 * reports, one job after another, and passes the answers through the table. Data that is missing
 * or of the wrong kind becomes null instead of failing the summary.
 */
#include "huddle_audio/huddle_stats.hpp"

#include <cmath>
#include <string_view>

namespace corvantile {

namespace {

// The kind a member is expected to have, which decides the conversion in member_json. Text and
// TextOrNull convert alike there.
enum class Kind { Text, Unsigned, Signed, Float, Boolean, TextOrNull };

struct Member {
    std::string_view name;
    Kind kind;
};

// What is kept of one report type. `type` must equal the report's type exactly, and `members`
// lists what is kept besides the type, the id and the two timed members.
struct ReportShape {
    std::string_view type;
    // Whether the summary has `timestamp` and `kind`.
    bool timed;
    std::vector<Member> members;
};

// Built once, on the first call, and shared afterwards. The views in it point at string literals,
// so they stay valid. A member added to a row appears in the page's summary without any other
// change.
const std::vector<ReportShape>& report_shapes() {
    static const std::vector<ReportShape> shapes = {
        {"inbound-rtp",
         true,
         {{"packetsReceived", Kind::Unsigned},
          {"packetsLost", Kind::Signed},
          {"jitter", Kind::Float},
          {"totalSamplesReceived", Kind::Unsigned},
          {"concealedSamples", Kind::Unsigned},
          {"silentConcealedSamples", Kind::Unsigned},
          {"concealmentEvents", Kind::Unsigned},
          {"insertedSamplesForDeceleration", Kind::Unsigned},
          {"removedSamplesForAcceleration", Kind::Unsigned},
          {"jitterBufferDelay", Kind::Float},
          {"jitterBufferEmittedCount", Kind::Unsigned},
          {"totalSamplesDuration", Kind::Float},
          {"totalAudioEnergy", Kind::Float},
          {"audioLevel", Kind::Float},
          {"playoutId", Kind::Text}}},
        {"outbound-rtp",
         true,
         {{"packetsSent", Kind::Unsigned},
          {"bytesSent", Kind::Unsigned},
          {"mediaSourceId", Kind::Text}}},
        {"remote-inbound-rtp",
         true,
         {{"localId", Kind::Text},
          {"fractionLost", Kind::Float},
          {"packetsLost", Kind::Signed},
          {"jitter", Kind::Float},
          {"roundTripTime", Kind::Float}}},
        {"media-source",
         true,
         {{"audioLevel", Kind::Float},
          {"totalAudioEnergy", Kind::Float},
          {"totalSamplesDuration", Kind::Float},
          {"echoReturnLoss", Kind::Float},
          {"echoReturnLossEnhancement", Kind::Float}}},
        {"media-playout",
         true,
         {{"synthesizedSamplesEvents", Kind::Unsigned},
          {"synthesizedSamplesDuration", Kind::Float},
          {"totalSamplesDuration", Kind::Float},
          {"totalPlayoutDelay", Kind::Float},
          {"totalSamplesCount", Kind::Unsigned}}},
        {"transport", false, {{"selectedCandidatePairId", Kind::Text}}},
        {"candidate-pair",
         false,
         {{"state", Kind::TextOrNull},
          {"nominated", Kind::Boolean},
          {"localCandidateId", Kind::Text},
          {"currentRoundTripTime", Kind::Float},
          {"availableOutgoingBitrate", Kind::Float}}},
        {"local-candidate",
         false,
         {{"candidateType", Kind::TextOrNull},
          {"protocol", Kind::Text},
          {"relayProtocol", Kind::TextOrNull}}},
    };
    return shapes;
}

// A float as the page reads it: a number, or null when it is not finite.
Json float_json(double value) {
    // JSON has no notation for NaN or infinity.
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// The member's value converted to its kind; null when the report lacks it or gives another
// kind of value.
Json member_json(const StatsValue& value, Kind kind) {
    // Chooses by the type the value holds first, and by the wanted kind second. Integers widen to
    // Float, but nothing narrows: an integer 3 asked for as Float gives 3.0, while a double 3.0
    // asked for as Unsigned gives null.
    return std::visit(
        [kind](const auto& v) -> Json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<V, std::string>) {
                return kind == Kind::Text || kind == Kind::TextOrNull ? Json(v) : Json(nullptr);
            } else if constexpr (std::is_same_v<V, bool>) {
                return kind == Kind::Boolean ? Json(v) : Json(nullptr);
            } else if constexpr (std::is_same_v<V, double>) {
                return kind == Kind::Float ? float_json(v) : Json(nullptr);
            } else {
                switch (kind) {
                case Kind::Unsigned:
                    // A negative count becomes null, since the cast would turn -1 into
                    // 18446744073709551615.
                    return v < 0 ? Json(nullptr) : Json(static_cast<std::uint64_t>(v));
                case Kind::Signed:
                    return static_cast<std::int64_t>(v);
                case Kind::Float:
                    return float_json(static_cast<double>(v));
                default:
                    return nullptr;
                }
            }
        },
        value);
}

const StatsValue& member_of(const StatsReport& report, std::string_view name) {
    // Static because a reference to it is returned. A member that is found is returned by
    // reference into `report`, so the report must outlive the use.
    static const StatsValue missing;
    const auto it = report.members.find(name);
    return it == report.members.end() ? missing : it->second;
}

} // namespace

std::optional<Json> summarize_stats_report(const StatsReport& report) {
    for (const auto& shape : report_shapes()) {
        if (shape.type != report.type)
            continue;
        // Json's objects keep their members in byte order of their names.
        Json summary = Json::object();
        summary["type"] = report.type;
        summary["id"] = member_json(member_of(report, "id"), Kind::Text);
        if (shape.timed) {
            // Read as Float so that an integer timestamp is accepted as well. The report counts in
            // microseconds: 1500000 becomes 1500.0 ms. A missing or non-finite timestamp is
            // already null here and stays null.
            const Json micros = member_json(member_of(report, "timestamp"), Kind::Float);
            summary["timestamp"] =
                micros.is_number() ? float_json(micros.get<double>() / 1000.0) : Json(nullptr);
            summary["kind"] = member_json(member_of(report, "kind"), Kind::Text);
        }
        // Every member of the shape is written, so the page finds the same names in each summary
        // of a type, with null for those the report lacks.
        for (const auto& member : shape.members)
            summary[std::string(member.name)] =
                member_json(member_of(report, member.name), member.kind);
        return summary;
    }
    return std::nullopt;
}

Json summarize_huddle_stats(std::span<const StatsReport> reports) {
    Json list = Json::array();
    // Reports of other types are skipped without a trace, and no reports at all give an empty
    // array.
    for (const auto& report : reports)
        if (auto summary = summarize_stats_report(report))
            list.push_back(std::move(*summary));
    return list;
}

namespace {

using StatsOutcome = std::variant<Result<std::vector<StatsReport>>, JobFailure>;

// Failure has two levels here: JobFailure when the job itself failed or ran out of time, and an
// error inside the Result when the client refused the request. reports_of folds both into one
// error.
StatsOutcome request_stats(HuddleAudioState& state,
                           std::function<Result<std::vector<StatsReport>>()> request) {
    return run_blocking_job<Result<std::vector<StatsReport>>>(
        state.spawn, *state.clock, kStatsRequestLimit, "huddle stats", std::move(request));
}

// The reports, or the reason there are none.
Result<std::vector<StatsReport>> reports_of(StatsOutcome outcome) {
    if (auto* failure = std::get_if<JobFailure>(&outcome))
        return make_error(failure->error);
    return std::move(std::get<Result<std::vector<StatsReport>>>(outcome));
}

} // namespace

Result<Json> huddle_audio_stats(HuddleAudioState& state) {
    auto slot = state.slot.lock();
    if (!*slot)
        return make_error("not in a call");
    const HuddleSession& session = **slot;
    Json answer = Json::object();
    // Set beforehand, so a muted or unpublished microphone leaves the member present as null.
    answer["outbound"] = nullptr;
    if (session.microphone && !session.microphone->muted()) {
        // The job holds its own reference to the track, which keeps the track alive if the job
        // outlasts its limit.
        auto reports = reports_of(
            request_stats(state, [track = session.microphone] { return track->sender_stats(); }));
        // Ends the command before any remote track is asked.
        if (!reports)
            return make_error(log_huddle_error(state.log, "stats", reports.error()));
        answer["outbound"] = summarize_huddle_stats(*reports);
    }
    Json inbound = Json::object();
    // The requests run in turn, each with its own 5 s, and the slot is held for their sum: a live
    // microphone and three remote ones can take up to 20 s.
    for (const auto& participant : session.room->remote_participants()) {
        for (const auto& publication : participant.publications) {
            if (publication.source != TrackSource::Microphone || !publication.subscribed_audio)
                continue;
            // The identity and sid are copied into the job, because a late job may still run after
            // this loop and its list are gone.
            auto reports = reports_of(request_stats(
                state, [room = session.room, identity = participant.identity,
                        sid = publication.sid] { return room->receiver_stats(identity, sid); }));
            // Keyed by identity, so if a participant has several subscribed microphone
            // publications, the last one that answers is kept.
            if (reports)
                inbound[participant.identity] = summarize_huddle_stats(*reports);
        }
    }
    answer["inbound"] = std::move(inbound);
    return answer;
}

} // namespace corvantile
