// audio-render IN OUT.wav [--start MS] [--ms N]: a sound file, or a file
// holding a composite soundtrack description, decoded through the source
// chain and converted to 44100 Hz 16-bit stereo, written as a WAV file. The
// length is N ms when given, else the source's length from the start.
// Item names in a description may be Linux paths or Windows paths; relative
// names are taken from IN's folder.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"
#include "foundation/udFileUtils.h"
#include "media/ovAudioSource.h"
#include "media/ovCompositeAudioSource.h"
#include "media/ovCompositeClasses.h"
#include "platform/win32/winPaths.h"

namespace {

constexpr int32_t kRate = 44100;

int Usage() {
  std::fprintf(stderr, "usage: audio-render IN OUT.wav [--start MS] [--ms N]\n");
  return 1;
}

String folder;  // IN's folder, Windows form

String ResolveName(const String& name) {
  if (!name.empty() && name[0] == u'/') return win32::LinuxToWinPath(ToUTF8(name));
  const bool absolute = (name.size() >= 2 && name[1] == u':') || (!name.empty() && name[0] == u'\\');
  return absolute ? name : JoinPath(folder, name);
}

TRef<TAudioSource> Open(const String& name, double startMs) {
  if (IsCompositeDescription(name)) return CreateCompositeSource(name, startMs, kRate, Open);
  return CreateAudioSourceFromFile(ResolveName(name), startMs);
}

void PutU32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void PutU16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v));
  b.push_back(static_cast<char>(v >> 8));
}

std::string WavHeader(uint32_t dataBytes) {
  std::string h = "RIFF";
  PutU32(h, 36 + dataBytes);
  h += "WAVEfmt ";
  PutU32(h, 16);
  PutU16(h, 1);
  PutU16(h, 2);
  PutU32(h, kRate);
  PutU32(h, kRate * 4);
  PutU16(h, 4);
  PutU16(h, 16);
  h += "data";
  PutU32(h, dataBytes);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 3 || argc % 2 == 0) return Usage();
  double startMs = 0;
  int32_t lengthMs = -1;
  for (int i = 3; i + 1 < argc; i += 2) {
    int32_t v = 0;
    if (!TryParseInt32(argv[i + 1], v) || v < 0) return Usage();
    if (std::strcmp(argv[i], "--start") == 0) {
      startMs = v;
    } else if (std::strcmp(argv[i], "--ms") == 0) {
      lengthMs = v;
    } else {
      return Usage();
    }
  }
  const std::string inName = argv[1];
  const std::string outName = argv[2];
  const String inWin = win32::LinuxToWinPath(inName);
  folder = ExtractFilePathEx(inWin, false);

  try {
    std::ifstream in(inName, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "audio-render: cannot read %s\n", inName.c_str());
      return 2;
    }
    std::string head(kCompositeSignature.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    TRef<TAudioSource> source;
    if (FromUTF8(head) == kCompositeSignature) {
      in.seekg(0);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      source = Open(FromUTF8(text), startMs);
    } else {
      source = Open(inWin, startMs);
    }
    source = ConvertAudioSource(source, StereoFormat16(kRate));
    if (!source) {
      std::fprintf(stderr, "audio-render: no decoder or converter reads %s\n", inName.c_str());
      return 3;
    }
    int64_t want = lengthMs >= 0 ? source->BytesOf(lengthMs) : source->Size - source->Position;
    // A WAV file holds at most 4 GiB of samples.
    want = std::clamp<int64_t>(want, 0, 0xFFFFFFFFll - 36 - 3);
    // The samples go to the file as they come (a short file may play for
    // hours); the header's sizes are written when the length is known.
    std::ofstream out(outName, std::ios::binary | std::ios::trunc);
    out << WavHeader(0);
    std::vector<char> buf(1 << 16);
    int64_t done = 0;
    size_t carry = 0;  // bytes of a frame begun at the end of the last read
    while (out && done < want) {
      const int32_t n = source->Read(
          buf.data() + carry,
          static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buf.size() - carry), want - done)));
      if (n <= 0) break;
      done += n;
      const size_t have = carry + static_cast<size_t>(n);
      const size_t whole = have / 4 * 4;
      out.write(buf.data(), static_cast<std::streamsize>(whole));
      carry = have - whole;
      std::memmove(buf.data(), buf.data() + whole, carry);
    }
    // A source that ends early is padded with silence when a length was asked.
    int64_t written = done - static_cast<int64_t>(carry);
    if (lengthMs >= 0 && done < want) {
      const int64_t total = want / 4 * 4;
      out.write(buf.data(), static_cast<std::streamsize>(carry));
      written += static_cast<int64_t>(carry);
      std::fill(buf.begin(), buf.end(), '\0');
      while (out && written < total) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(buf.size()), total - written);
        out.write(buf.data(), static_cast<std::streamsize>(n));
        written += n;
      }
    }
    out.seekp(0);
    out << WavHeader(static_cast<uint32_t>(written));
    out.close();
    if (!out) {
      std::remove(outName.c_str());
      std::fprintf(stderr, "audio-render: cannot write %s\n", outName.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "audio-render: %s\n", e.what());
    return 4;
  }
  return 0;
}
