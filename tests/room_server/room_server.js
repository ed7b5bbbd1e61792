// A stand-in room server for the huddle tests, on loopback. It speaks as much of the room
// service's signalling (protobuf messages over a WebSocket) as a call of the desktop needs: the
// join, the publisher's offer and the subscriber's offer, trickled candidates, a track the client
// publishes, the subscription to a remote participant's track, mute, pings, a server-side close
// and the resume of a dropped signalling link. Media runs on werift; the remote participant's
// microphone is a steady 440 Hz tone encoded with Opus.
//
// The test drives it by lines on standard input and reads what happened as JSON lines on
// standard output:
//   publish <identity> [video]  a remote participant publishes a microphone (or a camera)
//   leave <reason number>      the server ends the client's session with that reason
//   drop                        the signalling link breaks (the client resumes it)
//   hold-joins                  later joins get their WebSocket but no answer, until
//   answer-joins                answers the joins held so far whose link is still open
//   report                      prints what the server counted so far
"use strict";

const http = require("http");
const { WebSocketServer } = require("ws");
const lk = require("@livekit/protocol");
const { RTCPeerConnection, MediaStreamTrack, RtpPacket, RtpHeader, RTCRtpCodecParameters } =
  require("werift");
const OpusScript = require("opusscript");

const emit = (event) => process.stdout.write(JSON.stringify(event) + "\n");

// Media on loopback only: the test's network is this machine.
const peerConfig = {
  codecs: {
    audio: [new RTCRtpCodecParameters({ mimeType: "audio/opus", clockRate: 48000, channels: 2 })],
    // The client offers video sections too (kept for later publications): they are answered
    // and stay unused.
    video: [new RTCRtpCodecParameters({ mimeType: "video/VP8", clockRate: 90000 })],
  },
  iceUseIpv4: true,
  iceUseIpv6: false,
  iceInterfaceAddresses: { udp4: "127.0.0.1" },
  iceAdditionalHostAddresses: ["127.0.0.1"],
};

// --- the tone ---------------------------------------------------------------------------------

const kToneHz = 440;
const kToneAmplitude = 0.3;
const kFrame = 960; // 20 ms at 48 kHz
const toneTracks = new Set();
let tonePhase = 0;
let toneSequence = 0;
let toneTimestamp = 0;
const encoder = new OpusScript(48000, 1, OpusScript.Application.AUDIO);
setInterval(() => {
  if (toneTracks.size === 0) return;
  const pcm = new Int16Array(kFrame);
  for (let i = 0; i < kFrame; i++) {
    pcm[i] = Math.round(32767 * kToneAmplitude * Math.sin(tonePhase));
    tonePhase += (2 * Math.PI * kToneHz) / 48000;
  }
  tonePhase %= 2 * Math.PI;
  const payload = encoder.encode(Buffer.from(pcm.buffer), kFrame);
  const header = new RtpHeader({
    payloadType: 111,
    sequenceNumber: toneSequence,
    timestamp: toneTimestamp >>> 0,
    marker: false,
  });
  toneSequence = (toneSequence + 1) & 0xffff;
  toneTimestamp += kFrame;
  for (const track of toneTracks) track.writeRtp(new RtpPacket(header, Buffer.from(payload)));
}, 20);

// --- the room ---------------------------------------------------------------------------------

let nextSid = 1;
const sid = (prefix) => `${prefix}_${(nextSid++).toString().padStart(6, "0")}`;
const roomInfo = new lk.Room({ sid: "RM_standin", name: "stand-in", emptyTimeout: 300 });
// The remote participants the server plays, by identity.
const remotes = new Map();
// The client sessions, by participant sid.
const sessions = new Map();
const counters = { micRtp: 0, micBytes: 0, joins: 0, resumes: 0, subscribed: 0, mutes: [] };
// A server that takes the link and never says a word: the joins it holds back.
let holdJoins = false;
const heldJoins = [];

function remoteInfo(remote) {
  return new lk.ParticipantInfo({
    sid: remote.sid,
    identity: remote.identity,
    state: lk.ParticipantInfo_State.ACTIVE,
    joinedAt: BigInt(Math.floor(Date.now() / 1000)),
    version: remote.version,
    permission: new lk.ParticipantPermission({ canPublish: true, canSubscribe: true }),
    tracks: remote.tracks.map(
      (t) =>
        new lk.TrackInfo({
          sid: t.sid,
          type: t.video ? lk.TrackType.VIDEO : lk.TrackType.AUDIO,
          name: t.video ? "camera" : "microphone",
          source: t.video ? lk.TrackSource.CAMERA : lk.TrackSource.MICROPHONE,
          mimeType: t.video ? "video/VP8" : "audio/opus",
        }),
    ),
  });
}

function identityOf(token) {
  try {
    const claims = JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString("utf8"));
    return claims.sub || claims.identity || "client";
  } catch {
    return "client";
  }
}

// The sections of an SDP text, each with its mid and port.
function sections(sdp) {
  return sdp.split(/(?=^m=)/m).map((text) => ({
    text,
    mid: (text.match(/^a=mid:(\S+)/m) || [])[1],
    port: (text.match(/^m=\S+ (\d+)/m) || [])[1],
  }));
}

// werift's answer as the client's engine takes it: a section the offer stopped (port 0) stays
// rejected, and the BUNDLE group names only the sections the answer accepts (werift rejects
// the client's receive-only sections, having nothing to send there, but leaves them in the
// group, whose first, rejected member would then reject the whole bundle).
function fixAnswer(offer, answer) {
  const stopped = new Set(sections(offer).filter((s) => s.port === "0").map((s) => s.mid));
  const parts = sections(answer).map((s) =>
    s.mid && stopped.has(s.mid) ? { ...s, text: s.text.replace(/^(m=\S+) \d+/m, "$1 0"), port: "0" } : s,
  );
  const accepted = parts.filter((s) => s.mid && s.port !== "0").map((s) => s.mid);
  parts[0].text = parts[0].text.replace(/^a=group:BUNDLE .*$/m, `a=group:BUNDLE ${accepted.join(" ")}`);
  return parts.map((s) => s.text).join("");
}

async function gathered(pc) {
  if (pc.iceGatheringState === "complete") return;
  await new Promise((resolve) => {
    const check = () => pc.iceGatheringState === "complete" && resolve();
    pc.iceGatheringStateChange.subscribe(check);
    check();
  });
}

class Session {
  constructor(ws, identity) {
    this.sid = sid("PA");
    this.identity = identity;
    this.ws = ws;
    this.closed = false;
    this.publisher = null;
    this.pendingPublisherCandidates = [];
    this.subscriber = new RTCPeerConnection(peerConfig);
    // The subscriber's offer needs one section to bring the transport up.
    this.subscriber.createDataChannel("_reliable");
    this.subscriberBusy = Promise.resolve();
    this.subscribed = new Map();
    this.micTracks = new Map();
    this.subscriber.connectionStateChange.subscribe((state) =>
      emit({ event: "subscriber", state }),
    );
  }

  send(message) {
    if (this.ws && this.ws.readyState === 1)
      this.ws.send(new lk.SignalResponse({ message }).toBinary());
  }

  join() {
    const participant = new lk.ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      state: lk.ParticipantInfo_State.JOINED,
      permission: new lk.ParticipantPermission({
        canPublish: true,
        canSubscribe: true,
        canPublishData: true,
      }),
    });
    this.send({
      case: "join",
      value: new lk.JoinResponse({
        room: roomInfo,
        participant,
        otherParticipants: [...remotes.values()].map(remoteInfo),
        serverVersion: "1.8.0",
        subscriberPrimary: true,
        pingTimeout: 15,
        pingInterval: 5,
        serverInfo: new lk.ServerInfo({ version: "1.8.0", protocol: 16 }),
      }),
    });
    this.renegotiateSubscriber();
  }

  renegotiateSubscriber() {
    this.subscriberBusy = this.subscriberBusy.then(async () => {
      if (this.closed) return;
      const offer = await this.subscriber.createOffer();
      await this.subscriber.setLocalDescription(offer);
      await gathered(this.subscriber);
      this.answered = new Promise((resolve) => (this.onAnswer = resolve));
      this.send({
        case: "offer",
        value: new lk.SessionDescription({
          type: "offer",
          sdp: this.subscriber.localDescription.sdp,
        }),
      });
      await this.answered;
    });
  }

  async onOffer(description) {
    if (!this.publisher) {
      this.publisher = new RTCPeerConnection(peerConfig);
      this.publisher.connectionStateChange.subscribe((state) =>
        emit({ event: "publisher", state }),
      );
      this.publisher.onTrack.subscribe((track) => {
        emit({ event: "mic-track", id: track.id });
        track.onReceiveRtp.subscribe((rtp) => {
          counters.micRtp++;
          counters.micBytes += rtp.payload.length;
          if (counters.micRtp === 1 || counters.micRtp % 250 === 0)
            emit({ event: "mic-rtp", packets: counters.micRtp, bytes: counters.micBytes });
        });
      });
    }
    await this.publisher.setRemoteDescription({ type: "offer", sdp: description.sdp });
    for (const candidate of this.pendingPublisherCandidates.splice(0))
      await this.publisher.addIceCandidate(candidate).catch(() => {});
    const answer = await this.publisher.createAnswer();
    await this.publisher.setLocalDescription(answer);
    await gathered(this.publisher);
    this.send({
      case: "answer",
      value: new lk.SessionDescription({
        type: "answer",
        sdp: fixAnswer(description.sdp, this.publisher.localDescription.sdp),
        id: description.id,
      }),
    });
  }

  async onSignal(request) {
    const { case: kind, value } = request.message;
    switch (kind) {
      case "offer":
        emit({ event: "offer" });
        await this.onOffer(value);
        break;
      case "answer":
        await this.subscriber.setRemoteDescription({ type: "answer", sdp: value.sdp });
        if (this.onAnswer) this.onAnswer();
        break;
      case "trickle": {
        let init;
        try {
          init = JSON.parse(value.candidateInit);
        } catch {
          break;
        }
        if (!init.candidate) break;
        if (value.target === lk.SignalTarget.SUBSCRIBER)
          await this.subscriber.addIceCandidate(init).catch(() => {});
        else if (this.publisher && this.publisher.remoteDescription)
          await this.publisher.addIceCandidate(init).catch(() => {});
        else this.pendingPublisherCandidates.push(init);
        break;
      }
      case "addTrack": {
        const trackSid = sid("TR");
        this.micTracks.set(trackSid, value);
        emit({ event: "add-track", name: value.name, source: value.source, sid: trackSid });
        this.send({
          case: "trackPublished",
          value: new lk.TrackPublishedResponse({
            cid: value.cid,
            track: new lk.TrackInfo({
              sid: trackSid,
              type: value.type,
              name: value.name,
              source: value.source,
              mimeType: "audio/opus",
              disableDtx: value.disableDtx,
            }),
          }),
        });
        break;
      }
      case "mute":
        counters.mutes.push(value.muted);
        emit({ event: "mute", sid: value.sid, muted: value.muted });
        break;
      case "subscription":
        for (const trackSid of value.trackSids) this.subscribe(trackSid, value.subscribe);
        break;
      case "ping":
        emit({ event: "ping" });
        this.send({ case: "pong", value: BigInt(Date.now()) });
        break;
      case "pingReq":
        emit({ event: "ping" });
        this.send({
          case: "pongResp",
          value: new lk.Pong({ lastPingTimestamp: value.timestamp, timestamp: BigInt(Date.now()) }),
        });
        break;
      case "leave":
        emit({ event: "client-leave" });
        this.close();
        break;
      default:
        break;
    }
  }

  subscribe(trackSid, on) {
    for (const remote of remotes.values())
      for (const t of remote.tracks) {
        if (t.sid !== trackSid || this.subscribed.has(trackSid) || !on || t.video) continue;
        const track = new MediaStreamTrack({
          kind: "audio",
          id: t.sid,
          streamId: `${remote.sid}|${t.sid}`,
        });
        const transceiver = this.subscriber.addTransceiver(track, { direction: "sendonly" });
        // The client knows a track by its msid: "<participant sid>|<track sid> <track sid>".
        transceiver.sender.trackId = t.sid;
        transceiver.sender.streamIds = [`${remote.sid}|${t.sid}`];
        this.subscribed.set(trackSid, track);
        toneTracks.add(track);
        counters.subscribed++;
        emit({ event: "subscribed", identity: remote.identity, sid: trackSid });
        this.renegotiateSubscriber();
      }
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    for (const track of this.subscribed.values()) toneTracks.delete(track);
    sessions.delete(this.sid);
    if (this.onAnswer) this.onAnswer();
    this.subscriber.close().catch(() => {});
    if (this.publisher) this.publisher.close().catch(() => {});
    if (this.ws) this.ws.close();
  }
}

// --- signalling -------------------------------------------------------------------------------

const server = http.createServer((req, res) => {
  // A failed WebSocket connect makes the client ask here why.
  const url = new URL(req.url, "http://x");
  emit({ event: "http", path: url.pathname });
  if (url.pathname.startsWith("/rtc") && url.pathname.endsWith("/validate")) {
    res.writeHead(200, { "Content-Type": "text/plain" });
    res.end("success");
    return;
  }
  res.writeHead(404);
  res.end();
});
const wss = new WebSocketServer({ noServer: true });

server.on("upgrade", (req, socket, head) => {
  const url = new URL(req.url, "http://x");
  if (url.pathname !== "/rtc") {
    emit({ event: "refused", path: url.pathname });
    socket.end("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => accept(ws, req, url));
});

function accept(ws, req, url) {
  const bearer = (req.headers.authorization || "").replace(/^Bearer /, "");
  const token = bearer || url.searchParams.get("access_token") || "";
  const reconnect = url.searchParams.get("reconnect") === "1";
  const resumed = reconnect && sessions.get(url.searchParams.get("sid") || "");
  let session;
  if (resumed) {
    session = resumed;
    session.ws = ws;
    counters.resumes++;
    emit({ event: "resume", sid: session.sid });
    session.send({ case: "reconnect", value: new lk.ReconnectResponse({}) });
  } else {
    session = new Session(ws, identityOf(token));
    sessions.set(session.sid, session);
    counters.joins++;
    emit({
      event: "join",
      path: url.pathname,
      identity: session.identity,
      sid: session.sid,
      autoSubscribe: url.searchParams.get("auto_subscribe"),
    });
    if (holdJoins) {
      heldJoins.push(session);
      emit({ event: "join-held", sid: session.sid });
    } else {
      session.join();
    }
  }
  let queue = Promise.resolve();
  ws.on("message", (data) => {
    let request;
    try {
      request = lk.SignalRequest.fromBinary(new Uint8Array(data));
    } catch (e) {
      emit({ event: "bad-message", error: String(e) });
      return;
    }
    queue = queue.then(() =>
      session.onSignal(request).catch((e) => emit({ event: "error", error: String(e) })),
    );
  });
  ws.on("close", () => {
    if (session.ws === ws) emit({ event: "signal-closed", sid: session.sid });
  });
}

// --- the test's commands ----------------------------------------------------------------------

function publish(identity, video) {
  let remote = remotes.get(identity);
  if (!remote) {
    remote = { sid: sid("PA"), identity, tracks: [], version: 0 };
    remotes.set(identity, remote);
  }
  remote.tracks.push({ sid: sid("TR"), video });
  remote.version++;
  const update = new lk.ParticipantUpdate({ participants: [remoteInfo(remote)] });
  for (const session of sessions.values()) session.send({ case: "update", value: update });
  emit({ event: "published", identity, sid: remote.tracks.at(-1).sid, video });
}

let input = "";
process.stdin.on("data", (chunk) => {
  input += chunk;
  let end;
  while ((end = input.indexOf("\n")) >= 0) {
    const words = input.slice(0, end).trim().split(/\s+/);
    input = input.slice(end + 1);
    switch (words[0]) {
      case "publish":
        publish(words[1], words[2] === "video");
        break;
      case "leave":
        for (const session of [...sessions.values()]) {
          session.send({
            case: "leave",
            value: new lk.LeaveRequest({
              canReconnect: false,
              reason: Number(words[1] || 0),
              action: lk.LeaveRequest_Action.DISCONNECT,
            }),
          });
          setTimeout(() => session.close(), 100);
        }
        emit({ event: "left" });
        break;
      case "drop":
        for (const session of sessions.values()) if (session.ws) session.ws.terminate();
        emit({ event: "dropped" });
        break;
      case "hold-joins":
        holdJoins = true;
        emit({ event: "holding-joins" });
        break;
      case "answer-joins":
        holdJoins = false;
        for (const session of heldJoins.splice(0)) {
          if (!session.ws || session.ws.readyState !== 1) continue;
          session.join();
          emit({ event: "join-answered", sid: session.sid });
        }
        break;
      case "report":
        emit({ event: "report", ...counters });
        break;
      default:
        break;
    }
  }
});
// The test's end is the server's end.
process.stdin.on("end", () => process.exit(0));

server.listen(0, "127.0.0.1", () => emit({ event: "listening", port: server.address().port }));
