/*
 * Tests signed orders in the sequence they are handled: decode_order checks size, form and
 * signature and then reads the payload, judge_order compares the result with this computer and the
 * clock, and record_used_order remembers the nonce. Most cases are table rows that alter an
 * otherwise valid order and give the exact sentence of the refusal, or an empty one when the order
 * should pass. The payload is usually altered before signing, so that a refusal is about its
 * content; rows about the signature alter the text afterwards. Times are in milliseconds and the
 * clock is passed in, so results do not depend on when the tests run.
 */
#include "remote_access/order_nonces.hpp"
#include "remote_access/signed_orders.hpp"
#include "test_support/order_signer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvantile {
namespace {

// The sentences as the page reads them, written out: a changed wording must fail here.
const std::string kMalformed = "the order is malformed";
const std::string kNotSigned = "the order is not signed by Corvantile";

using test_support::base64url;
using test_support::order_payload;
using test_support::OrderSigner;

// A fixed clock in milliseconds: 60'000 further down is one minute and 120'000 is two.
constexpr std::uint64_t kNow = 1'750'000'000'000;
constexpr std::string_view kDevice = "0b7e6a52-3f1c-4d2e-9a8b-123456789abc";
constexpr std::string_view kSession = "5f0c2b8e-1d4a-4c6b-8e2f-abcdefabcdef";

// Takes two digits at a time, so "d75a" becomes the bytes d7 and 5a. A single digit left at the
// end would be ignored.
std::string bytes_from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Expects exactly as many bytes as the key holds; with fewer, the rest of the key would stay zero.
OrderKey key_from(std::string_view bytes) {
    OrderKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// RFC 8032, section 7.1, TEST 1: the empty message. An order whose payload part is empty is
// exactly that message, so the published signature passes the signature step (and the empty
// payload is then malformed), while one changed bit fails it.
TEST(SignedOrders, VerifiesRfc8032TestOne) {
    const OrderKey key = key_from(
        bytes_from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    std::string signature = bytes_from_hex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
        "f9b46bd25bf5f0595bbe24655141438e7a100b");
    // Catches a slip in the long literal above before it can pass for a failed verification.
    ASSERT_EQ(signature.size(), 64u);
    auto good = decode_order("." + base64url(signature), key);
    ASSERT_FALSE(good);
    // The refusal tells how far decoding got: a malformed payload is reported only after the
    // signature has been accepted.
    EXPECT_EQ(good.error(), kMalformed);

    // Flips the lowest bit of the first byte. The text stays well-formed base64url of the right
    // length, so only the verification can refuse it.
    signature[0] = static_cast<char>(signature[0] ^ 1);
    auto bad = decode_order("." + base64url(signature), key);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), kNotSigned);
}

TEST(SignedOrders, OrderKeyTextIs43StrictBase64urlCharactersAndNotZero) {
    const OrderSigner signer;
    const std::string text = signer.key_text();
    // A key of 32 bytes is 256 bits. Forty-two characters carry 252 of them and the 43rd carries
    // the last 4, leaving its two low bits unused.
    ASSERT_EQ(text.size(), 43u);
    const auto parsed = parse_order_key(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, signer.key());

    std::string stray_bits = text;
    // The two unused low bits are zero in a proper text, so adding one sets the lowest: an M,
    // value 12, would become an N, value 13. A lenient decoder would read the same key from both
    // spellings.
    stray_bits.back() = static_cast<char>(stray_bits.back() + 1);
    std::string standard_alphabet = "pnVH2UDWZ0X7xqKiYi91eV+GYyRGGp5SEH1tef1nzsM";
    const std::vector<std::string> refused = {
        text + "=",                                   // padded
        text.substr(0, 42),                           // short
        text + "A",                                   // long
        stray_bits,                                   // bits after the last byte
        standard_alphabet,                            // "+" is not base64url
        std::string(43, 'A'),                         // the all-zero key
        "pnVH2UDWZ0X7xqKiYi91eV-GYyRGGp5SEH1tef1nzs=" // "=" inside the 43
    };
    for (const auto& row : refused)
        EXPECT_FALSE(parse_order_key(row)) << row;
}

// The key the tests sign with is the one a release configuration refuses.
TEST(SignedOrders, TestSignerKeyIsTheKeyReleasesRefuse) {
    EXPECT_EQ(OrderSigner().key_text(), CORVANTILE_TEST_ORDER_PUBKEY);
}

// The configure check and the program's reader agree on the build's key.
TEST(SignedOrders, BuiltInKeyParses) {
    EXPECT_TRUE(built_in_order_key().has_value());
}

// A valid order whose signed text is exactly `length` bytes, grown by an unknown key.
std::string order_of_length(const OrderSigner& signer, std::size_t length) {
    // Base64url turns 3 bytes into 4 characters, so one more byte of padding lengthens the text by
    // one or two characters. The loop therefore tries each fill in turn, and some lengths are
    // never reached.
    for (std::size_t fill = 0; fill < length; ++fill) {
        auto payload = order_payload("run", kSession, kDevice, kNow, "nonce-1");
        payload["pad"] = std::string(fill, 'x');
        std::string text = signer.sign(payload);
        if (text.size() == length)
            return text;
    }
    // No fill gave this length. The table test asserts that its text is not empty, so this shows
    // up as a failure there.
    return {};
}

struct DecodeRow {
    std::string name;
    // Builds the text from the signer whose key the test then decodes with; a row may ignore it to
    // produce junk or use another key.
    std::function<std::string(const OrderSigner&)> text;
    std::string expected; // empty: decoded
};

// The change is made before signing, so the signature fits the altered payload and a refusal must
// come from reading the content.
std::string signed_with(const OrderSigner& signer,
                        const std::function<void(nlohmann::json&)>& change) {
    auto payload = order_payload("run", kSession, kDevice, kNow, "nonce-1");
    change(payload);
    return signer.sign(payload);
}

// A payload written by hand, ending in `raw_tail` (numbers the JSON library would not write,
// keys twice, text after the object).
std::string signed_raw(const OrderSigner& signer, const std::string& raw_tail) {
    // The object is left open here: the tail must add whatever follows, including the closing
    // brace. Folder, agent, title and the like are absent, and the row with the largest expiry
    // still decodes, so those keys are optional.
    const std::string base = R"({"v":1,"k":"run","sid":")" + std::string(kSession) +
                             R"(","dev":")" + std::string(kDevice) + R"(","ps":")" +
                             sha256_hex("hello") + R"(","iat":)" + std::to_string(kNow) +
                             R"(,"n":"nonce-1","kind":"task")";
    return signer.sign_text(base + raw_tail);
}

// Sixty-four bytes make 86 characters: 85 carry 510 bits and the last one carries the remaining 2.
// Its other bits are zero in a proper text, so it is A, Q, g or w, and adding one gives B, R, h or
// x, which decodes to the same bytes unless stray bits are refused.
std::string with_stray_bits(std::string part) {
    // The last character of 64 signature bytes carries 4 bits of data; +1 sets a stray one.
    part.back() = static_cast<char>(part.back() + 1);
    return part;
}

class DecodeOrderTable : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(DecodeOrderTable, DecodesOrRefuses) {
    const OrderSigner signer;
    const std::string text = GetParam().text(signer);
    // An empty text means the row could not build its input. Without this check, a refusal of the
    // empty text might be mistaken for the one the row is about.
    ASSERT_FALSE(text.empty());
    auto decoded = decode_order(text, signer.key());
    if (GetParam().expected.empty()) {
        EXPECT_TRUE(decoded) << decoded.error();
    } else {
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), GetParam().expected);
    }
}

const std::string kLarge(kOrderTooLarge);

// The expected sentences also fix the order of the checks. Junk of 4097 dots is called too large,
// not malformed, so size comes first. Padding or stray bits are malformed, so the form of the text
// is settled before the signature is verified. Numbers must be written as integers and fit their
// field: 2^64 - 1 is a valid expiry, while 2^64, -1, a version of 1.0 and a version of 2^32 are
// refused.
INSTANTIATE_TEST_SUITE_P(
    SignedOrders, DecodeOrderTable,
    ::testing::Values(
        DecodeRow{"valid_at_4095_bytes", [](auto& s) { return order_of_length(s, 4095); }, ""},
        // No base64url text has 4009 characters, so no valid order is 4096 bytes long: one of
        // 4096 bytes signed as it stands gets past the size and the signature, then is refused.
        DecodeRow{"examined_at_4096_bytes",
                  [](auto& s) {
                      // A signature takes 86 characters and the dot one, so 4095 leaves 4008 for
                      // the payload part. The extra "A" makes that 4009, a length that unpadded
                      // base64url cannot have.
                      const std::string valid = order_of_length(s, 4095);
                      const std::string text = s.sign_part(valid.substr(0, valid.find('.')) + "A");
                      // If the sizes ever stop adding up, the empty text fails the row instead of
                      // letting it test some other length.
                      return text.size() == 4096 ? text : std::string();
                  },
                  kMalformed},
        DecodeRow{"4097_bytes", [](auto& s) { return order_of_length(s, 4097); }, kLarge},
        DecodeRow{"4097_bytes_of_junk", [](auto&) { return std::string(4097, '.'); }, kLarge},
        DecodeRow{"no_dot",
                  [](auto& s) {
                      auto text = signed_with(s, [](auto&) {});
                      text.erase(text.find('.'), 1);
                      return text;
                  },
                  kMalformed},
        DecodeRow{"two_dots", [](auto& s) { return signed_with(s, [](auto&) {}) + ".x"; },
                  kMalformed},
        DecodeRow{"second_dot_at_end", [](auto& s) { return signed_with(s, [](auto&) {}) + "."; },
                  kMalformed},
        DecodeRow{"padded_signature", [](auto& s) { return signed_with(s, [](auto&) {}) + "=="; },
                  kMalformed},
        DecodeRow{"signature_with_stray_bits",
                  [](auto& s) { return with_stray_bits(signed_with(s, [](auto&) {})); },
                  kMalformed},
        DecodeRow{"signed_padded_payload",
                  [](auto& s) {
                      // A payload part padded as standard base64 would pad it, and signed so.
                      std::string part = base64url(R"({"v":1})");
                      // The payload is 7 bytes, hence 10 characters, so two "=" bring it to 12.
                      while (part.size() % 4 != 0)
                          part += "=";
                      // Signs the part exactly as given, padding included, so the signature is
                      // right and only the form can be refused.
                      return s.sign_part(part);
                  },
                  kMalformed},
        DecodeRow{"signed_payload_with_stray_bits",
                  [](auto& s) { return s.sign_part(with_stray_bits(base64url("{\"v\":1}"))); },
                  kMalformed},
        DecodeRow{"63_byte_signature",
                  [](auto& s) {
                      // Sixty-three bytes encode to 84 characters of proper base64url. The text is
                      // well formed, so the short signature is reported as not signed rather than
                      // malformed.
                      const std::string part = base64url(R"({"v":1})");
                      return part + "." + base64url(s.signature(part).substr(0, 63));
                  },
                  kNotSigned},
        DecodeRow{"another_key",
                  [](auto&) {
                      // A proper signature made with a different key; the test decodes with the
                      // default signer's key.
                      return signed_with(OrderSigner("another order test key seed 0002"),
                                         [](auto&) {});
                  },
                  kNotSigned},
        DecodeRow{"one_changed_character",
                  [](auto& s) {
                      auto text = signed_with(s, [](auto&) {});
                      // Picks whichever of A and B is not already there, so the text really
                      // changes and stays within the alphabet. Index 10 lies in the payload part,
                      // which no longer fits its signature.
                      text[10] = text[10] == 'A' ? 'B' : 'A';
                      return text;
                  },
                  kNotSigned},
        DecodeRow{"duplicate_key", [](auto& s) { return signed_raw(s, R"(,"exp":5,"exp":5})"); },
                  kMalformed},
        DecodeRow{"negative_expiry", [](auto& s) { return signed_raw(s, R"(,"exp":-1})"); },
                  kMalformed},
        DecodeRow{"fractional_version",
                  [](auto& s) { return signed_with(s, [](auto& p) { p["v"] = 1.0; }); },
                  kMalformed},
        DecodeRow{"expiry_of_2_64",
                  [](auto& s) { return signed_raw(s, R"(,"exp":18446744073709551616})"); },
                  kMalformed},
        DecodeRow{"expiry_of_2_64_minus_1",
                  [](auto& s) { return signed_raw(s, R"(,"exp":18446744073709551615})"); }, ""},
        DecodeRow{"version_of_2_32",
                  [](auto& s) { return signed_with(s, [](auto& p) { p["v"] = 4294967296ull; }); },
                  kMalformed},
        DecodeRow{"text_after_the_object", [](auto& s) { return signed_raw(s, R"(,"exp":5} x)"); },
                  kMalformed},
        DecodeRow{"string_for_a_boolean",
                  [](auto& s) { return signed_with(s, [](auto& p) { p["br"] = "true"; }); },
                  kMalformed},
        DecodeRow{"missing_kind",
                  [](auto& s) { return signed_with(s, [](auto& p) { p.erase("kind"); }); },
                  kMalformed},
        DecodeRow{"payload_not_an_object", [](auto& s) { return s.sign_text(R"(["v",1])"); },
                  kMalformed},
        DecodeRow{"unknown_keys_and_null_folder",
                  [](auto& s) {
                      return signed_with(s, [](auto& p) {
                          p["later"] = {1, 2};
                          // A null folder counts as no folder, although null is not accepted for
                          // fields in general.
                          p["fid"] = nullptr;
                      });
                  },
                  ""}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(SignedOrders, DecodedOrderKeepsEveryField) {
    const OrderSigner signer;
    // The purpose is "say" here, and decoding accepts it: whether the purpose suits the occasion
    // is left to judge_order. The fields not set below keep the values that order_payload gives
    // them.
    auto payload = order_payload("say", kSession, kDevice, kNow, "n-7");
    payload["fid"] = "f-0011223344556677";
    payload["br"] = true;
    auto decoded = decode_order(signer.sign(payload), signer.key());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->v, 1u);
    EXPECT_EQ(decoded->k, "say");
    EXPECT_EQ(decoded->sid, kSession);
    EXPECT_EQ(decoded->dev, kDevice);
    EXPECT_EQ(decoded->fid, "f-0011223344556677");
    EXPECT_EQ(decoded->h, "claude");
    EXPECT_EQ(decoded->ps, sha256_hex("hello"));
    EXPECT_EQ(decoded->ss, sha256_hex(""));
    EXPECT_EQ(decoded->t, "Fix the build");
    EXPECT_TRUE(decoded->br);
    EXPECT_EQ(decoded->iat, kNow);
    EXPECT_EQ(decoded->exp, kNow + 60'000);
    EXPECT_EQ(decoded->n, "n-7");
    EXPECT_EQ(decoded->kind, "task");
    EXPECT_EQ(decoded->from, "Pixel");
}

struct CheckRow {
    std::string name;
    // The clock is handed over by reference too, so a row can move the time as well as the order
    // and the facts.
    std::function<void(Order&, OrderFacts&, std::uint64_t& now)> change;
    std::string expected; // empty: passes
};

class CheckOrderTable : public ::testing::TestWithParam<CheckRow> {};

TEST_P(CheckOrderTable, PassesOrRefuses) {
    // One nonce is already used, for the row that presents it again; the base order carries
    // another.
    const std::vector<UsedNonce> used = {{"old-nonce", kNow}};
    Order order;
    order.v = 1;
    order.k = "run";
    order.sid = std::string(kSession);
    order.dev = std::string(kDevice);
    order.iat = kNow;
    order.exp = kNow + 60'000;
    order.n = "nonce-1";
    OrderFacts facts{true, kDevice, used};
    std::uint64_t now = kNow;
    GetParam().change(order, facts, now);
    // Purpose and session are what the caller is about to do; the order has to name the same ones.
    auto verdict = judge_order(facts, order, "run", kSession, now);
    if (GetParam().expected.empty()) {
        EXPECT_TRUE(verdict) << verdict.error();
    } else {
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error(), GetParam().expected);
    }
}

const std::string kOff = "remote access is off on this computer";
const std::string kElse = "the order is for something else";
const std::string kAnotherRun = "the order is for another run";
const std::string kAnotherComputer = "the order is for another computer";
const std::string kWindow = "the order's window is not one Corvantile gives";
const std::string kFuture = "the order is from the future - check this computer's clock";
const std::string kExpired = "the order has expired";
const std::string kUsed = "the order has already been used";

// The time rows come in pairs one millisecond apart. The window from iat to exp may be 0 to
// 600'000 long, and the clocks may differ by up to 120'000 in either direction. A nonce must have
// 1 to 64 bytes; an empty or longer one gets the same answer as a used one.
INSTANTIATE_TEST_SUITE_P(
    SignedOrders, CheckOrderTable,
    ::testing::Values(
        CheckRow{"valid", [](auto&, auto&, auto&) {}, ""},
        // Off comes before the device and the session are looked at.
        CheckRow{"off_before_everything",
                 [](auto& o, auto& f, auto&) {
                     // Three things are wrong at once, so the answer shows which check comes
                     // first.
                     f.on = false;
                     o.sid = "other";
                     o.dev = "other";
                 },
                 kOff},
        CheckRow{"version_2", [](auto& o, auto&, auto&) { o.v = 2; }, kElse},
        CheckRow{"purpose_say", [](auto& o, auto&, auto&) { o.k = "say"; }, kElse},
        CheckRow{"another_run", [](auto& o, auto&, auto&) { o.sid += " "; }, kAnotherRun},
        CheckRow{"another_computer", [](auto& o, auto&, auto&) { o.dev = "00000000"; },
                 kAnotherComputer},
        CheckRow{"exp_equals_iat", [](auto& o, auto&, auto&) { o.exp = o.iat; }, ""},
        CheckRow{"window_of_600000", [](auto& o, auto&, auto&) { o.exp = o.iat + 600'000; }, ""},
        CheckRow{"window_of_600001", [](auto& o, auto&, auto&) { o.exp = o.iat + 600'001; },
                 kWindow},
        CheckRow{"exp_before_iat", [](auto& o, auto&, auto&) { o.exp = o.iat - 1; }, kWindow},
        CheckRow{"iat_now_plus_120000",
                 [](auto& o, auto&, auto& now) {
                     o.iat = now + 120'000;
                     // A window of zero length is allowed, so setting exp to iat leaves the start
                     // time as the only thing in question.
                     o.exp = o.iat;
                 },
                 ""},
        CheckRow{"iat_now_plus_120001",
                 [](auto& o, auto&, auto& now) {
                     o.iat = now + 120'001;
                     o.exp = o.iat;
                 },
                 kFuture},
        CheckRow{"exp_now_minus_120000",
                 [](auto& o, auto&, auto& now) {
                     // The last moment that passes: exp + 120'000 equals now exactly.
                     o.exp = now - 120'000;
                     o.iat = o.exp;
                 },
                 ""},
        CheckRow{"exp_now_minus_120001",
                 [](auto& o, auto&, auto& now) {
                     // One millisecond older than the row above, so exp + 120'000 falls just short
                     // of now.
                     o.exp = now - 120'001;
                     o.iat = o.exp;
                 },
                 kExpired},
        // exp + 120000 would wrap to a small number: it saturates instead.
        CheckRow{"exp_near_2_64",
                 [](auto& o, auto&, auto& now) {
                     // Wrapped around, exp + 120'000 would be 119'989, far below now, and an order
                     // that is still good would be called expired.
                     o.exp = UINT64_MAX - 10;
                     o.iat = o.exp - 1000;
                     now = UINT64_MAX - 5;
                 },
                 ""},
        CheckRow{"now_near_2_64_and_iat_at_max",
                 [](auto& o, auto&, auto& now) {
                     o.exp = UINT64_MAX;
                     o.iat = UINT64_MAX;
                     // The same hazard on the other side: now + 120'000 would wrap to 19'999, and
                     // the order would seem to come from the future.
                     now = UINT64_MAX - 100'000;
                 },
                 ""},
        CheckRow{"empty_nonce", [](auto& o, auto&, auto&) { o.n.clear(); }, kUsed},
        CheckRow{"nonce_of_64_bytes", [](auto& o, auto&, auto&) { o.n = std::string(64, 'n'); },
                 ""},
        CheckRow{"nonce_of_65_bytes", [](auto& o, auto&, auto&) { o.n = std::string(65, 'n'); },
                 kUsed},
        CheckRow{"nonce_used", [](auto& o, auto&, auto&) { o.n = "old-nonce"; }, kUsed}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(SignedOrders, ReplayMemoryKeepsTheNewest200AndDropsWhatCanNoLongerPass) {
    std::vector<UsedNonce> used;
    Order order;
    order.exp = kNow + 600'000;
    // One more than the memory holds: recording n200 pushes out n0, so the list runs from n1 to
    // n200 with the newest at the back.
    for (int i = 0; i < 201; ++i) {
        order.n = "n" + std::to_string(i);
        record_used_order(used, order, kNow);
    }
    ASSERT_EQ(used.size(), 200u);
    EXPECT_EQ(used.front().nonce, "n1");
    EXPECT_EQ(used.back().nonce, "n200");

    // At the last moment an entry's order could pass, it stays; a millisecond later it goes.
    std::vector<UsedNonce> aging = {{"a", kNow}, {"b", kNow + 1}, {"c", UINT64_MAX}};
    order.n = "new";
    // With this clock, a stops at kNow + 120'000, one millisecond ago, and is dropped, while b
    // reaches exactly now and stays. The entry c would be lost if its sum wrapped. The allowance
    // is the one judge_order gives, so a nonce is forgotten only when its order would be refused
    // as expired anyway.
    record_used_order(aging, order, kNow + 120'001);
    const std::vector<UsedNonce> kept = {{"b", kNow + 1}, {"c", UINT64_MAX}, {"new", order.exp}};
    EXPECT_EQ(aging, kept);
}

TEST(SignedOrders, Sha256HexIsLowerCaseHex) {
    // Orders carry digests as text and are compared as text, so the case of the letters matters as
    // much as the value.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace corvantile
