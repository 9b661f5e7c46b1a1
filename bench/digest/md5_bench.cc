// Prints HashFile(FILE, 32771) and the time it took, for bench/digest/run.
//
//   ovix_md5_bench FILE
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>

#include "digest/mhashfile.h"
#include "platform/codepage.h"
#include "platform/error.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ovix_md5_bench FILE\n");
    return 2;
  }
  std::setlocale(LC_ALL, "");
  try {
    auto start = std::chrono::steady_clock::now();
    std::u16string hex = ovix::HashFile(ovix::CodePage::System().FromAnsi(argv[1]), ovix::kCalgMd5);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s %.6f\n", ovix::ToUtf8(hex).c_str(), took.count());
  } catch (const ovix::Error& e) {
    std::fprintf(stderr, "error %d: %s\n", e.number(), e.what());
    return 1;
  }
  return 0;
}
