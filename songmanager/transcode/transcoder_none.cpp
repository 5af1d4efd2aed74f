// The transcoder of a build without FFmpeg's libraries and libmp3lame.
#include "songmanager/transcode/transcoder.hpp"

namespace songmanager {

bool TranscoderAvailable() { return false; }

std::string TranscoderMissingText() {
  return "this build has no transcoder: it was built without FFmpeg's libraries and libmp3lame (Debian packages "
         "libavformat-dev, libavcodec-dev, libswresample-dev and libmp3lame-dev)";
}

TranscodeResult TranscodeFile(const std::filesystem::path& input, const std::filesystem::path&, int,
                              const TranscodeProgress&) {
  TranscodeResult r;
  r.error = input.string() + ": cannot be transcoded: " + TranscoderMissingText();
  return r;
}

}  // namespace songmanager
