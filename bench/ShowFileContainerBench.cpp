// Reading entries of an appended-show container: a stored entry of 500 MB
// read through the player's reader beside `cat` of the same bytes as a
// plain file, and a raw-deflated entry of 100 MB inflated by the reader
// beside python3's zlib on the same packed bytes. The container is written
// once (trailer A, stored and deflated entries); runs alternate, the
// minimum of each side and the ratio of speeds are reported, then the
// files are deleted.
//
//   ShowFileContainerBench [--stored=MB] [--deflated=MB] [--runs=N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/winPaths.h"
#include "show/ovVekUnpack.h"

// Builds a container holding one stored and one raw-deflated entry, then times reading each entry
// against an outside program working on the same bytes. Content makes the data, RawDeflate packs
// it, and main lays out the container and writes plain copies for cat and Python. Each round then
// runs the four measurements in turn and keeps the smallest time of each. Byte counts and exit
// codes are checked along the way, so a failed or short read ends the program instead of passing
// for a fast one.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Starts args[0], looked up in PATH, without a shell, and waits for it. The argv pointers refer to
// the strings in args, which outlive the call. The result is true only for a normal exit with
// status 0, so a failed start or death by signal gives false.
bool Run(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Text-like bytes (compressible about 3:1 like documents and vector data).
std::string Content(int64_t size, bool text) {
  std::string s(static_cast<size_t>(size), '\0');
  // The fixed seed gives the same bytes on every run, so results can be compared between runs.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (char& c : s) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Both cases draw on the high bits, as the low bits of such a generator repeat with short
    // periods. Text picks among 18 characters; binary takes the top byte, which leaves deflate
    // little to gain.
    c = text ? "abcdefgh ijklmnop\n"[(seed >> 33) % 18] : static_cast<char>(seed >> 56);
  }
  return s;
}

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream with no zlib header or checksum; the -15 in
  // the Python script has to match.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // With deflateBound's room, a single Z_FINISH call can complete the stream. The input size must
  // fit zlib's 32-bit uInt.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Eight bytes, lowest first: 500000000 is 0x1DCD6500 and becomes 00 65 CD 1D 00 00 00 00.
std::string Le64(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  return s;
}

// Reads the whole entry through the reader; returns the bytes seen.
int64_t ReadEntry(TVekUnpack* unpack, const char16_t* name) {
  TRef<TStream> entry = unpack->OpenNamedEntry(name);
  // -1 sets a missing entry apart from an empty one, which gives 0.
  if (!entry) return -1;
  std::vector<uint8_t> buffer(1 << 20);
  int64_t total = 0;
  // Zero and negative results both end the loop, so a read that fails midway shows up as a total
  // below the expected size.
  for (int32_t n; (n = entry->Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) total += n;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t storedSize = int64_t(500) * 1000 * 1000, deflatedSize = int64_t(100) * 1000 * 1000;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--stored=", 9) == 0) storedSize = std::atoll(argv[i] + 9) * 1000 * 1000;
    if (std::strncmp(argv[i], "--deflated=", 11) == 0) deflatedSize = std::atoll(argv[i] + 11) * 1000 * 1000;
    // At least one round, so the starting values of the minima get replaced.
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
  }
  char dirName[] = "/tmp/ov-showbench-XXXXXX";
  if (mkdtemp(dirName) == nullptr) return 1;
  const fs::path dir = dirName;
  const std::string container = (dir / "show.bin").string();
  const std::string plain = (dir / "stored.bin").string();
  const std::string packed = (dir / "deflated.raw").string();
  {
    // The block frees these large buffers and closes the container's stream, flushing it, before
    // the reader opens the file.
    const std::string stored = Content(storedSize, false);
    const std::string deflated = RawDeflate(Content(deflatedSize, true));
    std::ofstream(plain, std::ios::binary).write(stored.data(), static_cast<std::streamsize>(stored.size()));
    std::ofstream(packed, std::ios::binary).write(deflated.data(), static_cast<std::streamsize>(deflated.size()));
    std::string structure = "[stored.bin]\r\n_ps=0\r\n_sz=" + std::to_string(stored.size()) + "\r\n";
    // The deflated entry starts where the stored one ends, at 500000000 by default, and its _sz is
    // the packed size, not the inflated one.
    structure += "[deflated.bin]\r\n_ps=" + std::to_string(stored.size()) + "\r\n_sz=" +
                 std::to_string(deflated.size()) + "\r\n_pm=1\r\n";
    const int64_t s = static_cast<int64_t>(stored.size() + deflated.size());
    structure += "[$protection$]\r\nstrucpos=" + std::to_string(s) + "\r\n";
    std::ofstream f(container, std::ios::binary);
    f.write(stored.data(), static_cast<std::streamsize>(stored.size()));
    f.write(deflated.data(), static_cast<std::streamsize>(deflated.size()));
    // After the entries come the deflated structure text, its offset s in 8 bytes and a 4-byte
    // mark. The last 12 bytes thus have a fixed layout, while the structure's length may vary.
    const std::string tail = RawDeflate(structure) + Le64(s) + ".dne";
    f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  // The clock starts inside the script, so interpreter start-up is left out, but reading the
  // packed file is counted.
  const std::string script =
      "import sys, time, zlib\n"
      "t = time.perf_counter()\n"
      "d = zlib.decompressobj(-15).decompress(open(sys.argv[1], 'rb').read())\n"
      "print(time.perf_counter() - t, len(d))\n";
  const std::string python = (dir / "py.txt").string();
  TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(win32::LinuxToWinPath(container));
  if (!unpack->IsOpen()) {
    std::fprintf(stderr, "container not opened\n");
    return 1;
  }
  // Warm the page cache.
  Run({"cat", container});
  double ours = 1e30, cat = 1e30, inflate = 1e30, py = 1e30;
  // Taking turns within a round spreads a slow spell of the machine over all sides rather than
  // one.
  for (int r = 0; r < runs; ++r) {
    auto t = std::chrono::steady_clock::now();
    if (ReadEntry(unpack.Get(), u"stored.bin") != storedSize) return 1;
    ours = std::min(ours, Seconds(t));
    t = std::chrono::steady_clock::now();
    if (!Run({"cat", plain})) return 1;
    cat = std::min(cat, Seconds(t));
    t = std::chrono::steady_clock::now();
    if (ReadEntry(unpack.Get(), u"deflated.bin") != deflatedSize) return 1;
    inflate = std::min(inflate, Seconds(t));
    if (!Run({"/usr/bin/python3", "-c", script, packed}, python)) return 1;
    double seconds = 0;
    if (FILE* f = std::fopen(python.c_str(), "r")) {
      // An unreadable figure becomes 1e30, which cannot lower the minimum. Only the first number
      // is read; the length after it is ignored.
      if (std::fscanf(f, "%lf", &seconds) != 1) seconds = 1e30;
      std::fclose(f);
    }
    py = std::min(py, seconds);
  }
  // Both sides read the same number of bytes, so the ratio of speeds is the inverse ratio of
  // times: cat 0.10 s and reader 0.05 s print 2.00, and above 1 the reader is faster.
  std::printf("stored %lld MB: reader %.3f s, cat %.3f s, reader speed / cat speed %.2f\n",
              static_cast<long long>(storedSize / 1000000), ours, cat, cat / ours);
  // This ratio is of times, not speeds, so here the reader is faster below 1.
  std::printf("deflated %lld MB: reader %.3f s, python3 zlib %.3f s, reader time / python time %.2f\n",
              static_cast<long long>(deflatedSize / 1000000), inflate, py, inflate / py);
  // Drops this reference to the reader before its container is deleted. The error_code overload
  // keeps a failed removal from throwing.
  unpack = nullptr;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
