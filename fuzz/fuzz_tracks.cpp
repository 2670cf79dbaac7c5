// Fuzz target: the sync document, Rocket's track files and its protocol, as a peer or a file
// could hand them over. The first byte picks the parser; a document that reads must write back
// as it was read, and a change written must read back as the changed document.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tracks/rocket_protocol.h"
#include "tracks/sync_document.h"
#include "tracks/track_file.h"

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

void Document(std::string_view text) {
    qvn::tracks::SyncText parsed;
    std::string error;
    if (!parsed.Parse(text, &error)) {
        Check(!error.empty());
        return;
    }
    qvn::tracks::SyncDocument document = parsed.Document();
    Check(parsed.Write(document) == text);
    for (qvn::tracks::Track& track : document.tracks) {
        const float value = track.Value(3.5) == 0.0 ? 1.0f : 0.0f;
        track.Set({3, value, qvn::tracks::Interpolation::kSmooth});
        for (double row : {-1.0, 0.0, 2.5, 1e9}) track.Value(row);
    }
    if (!document.tracks.empty()) document.tracks.erase(document.tracks.begin());
    // Names stay unique, as a document's must.
    if (!document.FindTrack("fuzz:new"))
        document.tracks.push_back({"fuzz:new", {{1, 2.0f, qvn::tracks::Interpolation::kRamp}}});
    document.rows = document.rows == INT32_MAX ? 0 : document.rows + 1;
    qvn::tracks::SyncText again;
    Check(again.Parse(parsed.Write(document), &error));
    // A track removed and added again under its name keeps its place in the text.
    const auto by_name = [](qvn::tracks::SyncDocument d) {
        std::sort(d.tracks.begin(), d.tracks.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        return d;
    };
    Check(by_name(again.Document()) == by_name(document));
}

void Stream(qvn::tracks::rocket::Peer from, std::string_view bytes) {
    qvn::tracks::rocket::Decoder decoder(from);
    // Fed in pieces of a few bytes, as a socket may deliver them.
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t piece =
            std::min<size_t>(bytes.size() - at, 1 + static_cast<unsigned char>(bytes[at]) % 7);
        decoder.Feed(bytes.data() + at, piece);
        at += piece;
        qvn::tracks::rocket::Message message;
        std::string error;
        qvn::tracks::rocket::Decoder::Result result;
        while ((result = decoder.Next(&message, &error)) ==
               qvn::tracks::rocket::Decoder::Result::kMessage) {
        }
        if (result == qvn::tracks::rocket::Decoder::Result::kError) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            Document(rest);
            break;
        case 1:
            Stream(qvn::tracks::rocket::Peer::kEditor, rest);
            break;
        case 2:
            Stream(qvn::tracks::rocket::Peer::kDemo, rest);
            break;
        default: {
            qvn::tracks::Track track{"fuzz", {}};
            std::string error;
            if (qvn::tracks::DecodeTrackFile(rest, &track, &error))
                Check(qvn::tracks::EncodeTrackFile(track) == rest);
            break;
        }
    }
    return 0;
}
