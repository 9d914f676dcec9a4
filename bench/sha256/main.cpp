// Times the integrity check's reading loop on a large file with each compression, beside
// `openssl dgst -sha256` and `sha256sum` on the same file in the same run, and shows that the
// peak memory does not grow with the file. Every contender runs as a child process measured the
// same way (processor time from wait4, and wall time); the rounds interleave the contenders so a
// load that comes and goes on the machine weighs on all of them alike.
// Usage: ulvetra_bench_sha256 [MiB] [folder]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backend/file_digest.h"
#include "backend/sha256.h"

namespace {

using ulvetra::backend::digest_file;
using ulvetra::backend::Sha256Engine;
using Clock = std::chrono::steady_clock;

void write_file(const std::filesystem::path& path, size_t mib) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror("create");
    std::exit(1);
  }
  std::mt19937_64 rng(2024);
  std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
  for (size_t i = 0; i < mib; ++i) {
    for (auto& word : chunk) word = rng();
    std::fwrite(chunk.data(), sizeof(uint64_t), chunk.size(), out);
  }
  std::fclose(out);
}

struct Measure {
  double cpu = 1e30;   // user + system seconds
  double wall = 1e30;  // seconds
  long peak_kib = 0;   // peak resident memory
  std::string digest;
};

// Runs the job in a child whose standard output comes back as the digest text.
Measure measure(const std::function<void()>& child_job) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    child_job();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Measure m;
  m.wall = std::chrono::duration<double>(Clock::now() - start).count();
  m.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  m.peak_kib = usage.ru_maxrss;
  auto eq = out.rfind("= ");  // openssl prints "SHA2-256(file)= digest"
  m.digest = (eq == std::string::npos ? out : out.substr(eq + 2)).substr(0, 64);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) m.digest = "failed";
  return m;
}

std::function<void()> ours(const std::filesystem::path& file, Sha256Engine engine) {
  return [file, engine] {
    auto digest = digest_file(file, engine);
    std::string text = digest ? ulvetra::backend::to_hex(*digest) : "error: " + digest.error().text;
    ssize_t ignored = ::write(1, text.data(), text.size());
    (void)ignored;
  };
}

std::function<void()> tool(std::vector<std::string> argv) {
  return [argv] {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  };
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
  const auto big = folder / ("ulvetra-bench-" + std::to_string(::getpid()) + ".bin");
  const auto small = folder / ("ulvetra-bench-" + std::to_string(::getpid()) + "-64.bin");
  const bool extensions = ulvetra::backend::sha_extensions_available();

  std::printf("file: %zu MiB in %s; SHA extensions: %s\n", mib, folder.c_str(), extensions ? "yes" : "no");
  write_file(big, mib);
  write_file(small, 64);

  struct Contender {
    const char* name;
    std::function<void()> job;
    Measure best;
  };
  std::vector<Contender> contenders = {
      {"openssl dgst -sha256", tool({"openssl", "dgst", "-sha256", big.string()}), {}},
      {"sha256sum", tool({"sha256sum", big.string()}), {}},
      {"ours, portable", ours(big, Sha256Engine::portable), {}},
  };
  if (extensions) contenders.push_back({"ours, SHA extensions", ours(big, Sha256Engine::sha_extensions), {}});

  (void)measure(tool({"cat", big.string()}));  // the file into the page cache for everyone
  const int rounds = 5;
  for (int round = 0; round < rounds; ++round) {
    for (auto& c : contenders) {
      Measure m = measure(c.job);
      c.best.cpu = std::min(c.best.cpu, m.cpu);
      c.best.wall = std::min(c.best.wall, m.wall);
      c.best.digest = m.digest;
    }
  }

  std::printf("best of %d interleaved rounds:\n", rounds);
  std::printf("  %-22s %9s %9s %11s  %s\n", "", "cpu s", "wall s", "MiB/s(cpu)", "digest");
  bool agree = true;
  for (const auto& c : contenders) {
    std::printf("  %-22s %9.3f %9.3f %11.1f  %s\n", c.name, c.best.cpu, c.best.wall,
                static_cast<double>(mib) / c.best.cpu, c.best.digest.c_str());
    agree = agree && c.best.digest == contenders[0].best.digest && c.best.digest.size() == 64;
  }
  std::printf("digests agree: %s\n", agree ? "yes" : "NO");

  auto ratio = [&](size_t a, size_t b, const char* label) {
    std::printf("  %-34s cpu %.3f   wall %.3f\n", label, contenders[a].best.cpu / contenders[b].best.cpu,
                contenders[a].best.wall / contenders[b].best.wall);
  };
  std::printf("ratios (our time / reference time; 1.0 or less is no slower):\n");
  if (extensions) ratio(3, 0, "SHA extensions / openssl");
  ratio(2, 1, "portable / sha256sum");
  ratio(2, 0, "portable / openssl");

  const auto engine = extensions ? Sha256Engine::sha_extensions : Sha256Engine::portable;
  long rss_small = measure(ours(small, engine)).peak_kib;
  long rss_big = measure(ours(big, engine)).peak_kib;
  std::printf("peak RSS of the hashing process: 64 MiB file %ld KiB, %zu MiB file %ld KiB (ratio %.3f)\n",
              rss_small, mib, rss_big, static_cast<double>(rss_big) / static_cast<double>(rss_small));

  std::filesystem::remove(big);
  std::filesystem::remove(small);
  return agree ? 0 : 1;
}
