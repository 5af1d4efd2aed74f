// The yardstick for the analysis benchmark: a small program that reads each file's tags and audio
// properties with TagLib, the library most desktop music tools use, and prints one line a file.
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const TagLib::FileRef file(argv[i], true, TagLib::AudioProperties::Fast);
    if (file.isNull()) {
      std::printf("%s\tcannot read\n", argv[i]);
      continue;
    }
    const TagLib::Tag* tag = file.tag();
    const TagLib::AudioProperties* audio = file.audioProperties();
    std::printf("%s\t%s\t%s\t%s\t%u\t%s\t%d\t%d\n", argv[i], tag ? tag->title().toCString(true) : "",
                tag ? tag->artist().toCString(true) : "", tag ? tag->album().toCString(true) : "",
                tag ? tag->year() : 0u, tag ? tag->genre().toCString(true) : "", audio ? audio->bitrate() : 0,
                audio ? audio->lengthInMilliseconds() : 0);
  }
  return 0;
}
