// One OpenConnection + PutFile of a local file to a loopback server, timed.
// The yield is a no-op and nobody listens to the events, so what is measured
// is the chunk loop and the transport. With --ca-file it goes over explicit
// FTPS (bench/tls).
//
//   OVIX_BENCH_PASSWORD=pw ovix_putfile_bench --port 2121 --user u [--passive] [--ca-file PEM] FILE NAME
//   -> "bytes 268435456 seconds 1.234 MB/s 217.5"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "ftp/cftp.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  CLI::App app{"PutFile throughput against a loopback FTP server"};
  std::string file, remote, user, ca_file;
  int port = 21;
  app.add_option("file", file, "local file to send")->required();
  app.add_option("remote", remote, "remote path")->required();
  app.add_option("--port", port, "server port on 127.0.0.1");
  app.add_option("--user", user, "account (password from OVIX_BENCH_PASSWORD)")->required();
  bool passive = false;
  app.add_flag("--passive", passive, "passive data connection (EPSV/PASV)");
  app.add_option("--ca-file", ca_file, "required FTPS, trusting this certificate or CA (PEM)");
  CLI11_PARSE(app, argc, argv);
  const char* password = std::getenv("OVIX_BENCH_PASSWORD");
  if (password == nullptr) {
    std::fprintf(stderr, "putfile: set OVIX_BENCH_PASSWORD\n");
    return 2;
  }

  ovix::FtpEnvironment environment;
  environment.codepage = &ovix::CodePage::Utf8();
  if (passive) environment.options.data = ovix::inet::DataMode::kPassive;
  if (!ca_file.empty()) {
    environment.options.tls.mode = ovix::inet::TlsMode::kRequired;
    environment.options.tls.ca_file = ca_file;
  }
  try {
    const auto path = ovix::FromUtf8(file);
    const std::int64_t length = ovix::FileLength(path);
    const auto t0 = std::chrono::steady_clock::now();
    auto ftp = ovix::cFTP::Create(environment);
    if (!ftp->OpenConnection(u"127.0.0.1", static_cast<std::int16_t>(port), ovix::FromUtf8(user),
                             ovix::FromUtf8(password))) {
      std::fprintf(stderr, "putfile: cannot connect (%u)\n", ftp->LastError());
      return 1;
    }
    if (!ftp->PutFile(path, static_cast<std::int32_t>(length), ovix::FromUtf8(remote))) {
      std::fprintf(stderr, "putfile: transfer failed (%u)\n", ftp->LastError());
      return 1;
    }
    const bool closed = ftp->CloseConnection();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!closed) {
      std::fprintf(stderr, "putfile: close failed (%u)\n", ftp->LastError());
      return 1;
    }
    std::printf("bytes %lld seconds %.3f MB/s %.1f\n", static_cast<long long>(length), seconds,
                static_cast<double>(length) / 1e6 / seconds);
  } catch (const ovix::Error& e) {
    std::fprintf(stderr, "putfile: error %d: %s\n", e.number(), e.what());
    return 1;
  }
  return 0;
}
