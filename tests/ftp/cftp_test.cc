// cFTP against real servers (pyftpdlib; vsftpd when root) and, for the
// faults they will not produce on demand, the scripted fault server.
#include "ftp/cftp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

#include "ftp/mftpapi.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "face/face.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/allocation_count.h"
#include "tests/fixtures/time_zone.h"

namespace ovix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FtpAccount;
using testing::PyFtpServer;
using testing::ReadFileBytes;
using testing::TempDir;

// A yield that counts itself and can act, as a click handled there would.
class TestLoop : public MessageLoop {
 public:
  void Yield() override {
    ++yields;
    if (on_yield) on_yield(yields);
  }
  int yields = 0;
  std::function<void(int)> on_yield;
};

class RecordingBox : public MessageBox {
 public:
  void Show(const std::u16string& text) override { texts.push_back(text); }
  std::vector<std::u16string> texts;
};

struct Event {
  std::u16string file_name;
  std::int32_t total = 0;
  std::int32_t put = 0;
  bool cancel = false;
  int yields_before = 0;
};

class RecordingSink : public PutFileIngSink {
 public:
  explicit RecordingSink(const TestLoop& loop) : loop_(loop) {}
  void PutFileIng(const std::u16string& FileName, std::int32_t TotalSize, std::int32_t PutSize,
                  bool Cancel) override {
    events.push_back({record_names ? FileName : std::u16string(), TotalSize, PutSize, Cancel,
                      loop_.yields});
    if (on_event) on_event(events.back());
  }
  [[nodiscard]] std::vector<std::int32_t> PutSizes() const {
    std::vector<std::int32_t> sizes;
    for (const Event& e : events) sizes.push_back(e.put);
    return sizes;
  }
  std::vector<Event> events;
  std::function<void(const Event&)> on_event;
  bool record_names = true;  // a copy of a long name allocates

 private:
  const TestLoop& loop_;
};

// Every byte value, CR LF pairs, and lone CR and LF: what a line-end
// conversion of the ASCII type would change.
std::string Content(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    switch (i % 97) {
      case 10: bytes[i] = '\r'; break;
      case 11: bytes[i] = '\n'; break;
      case 50: bytes[i] = '\n'; break;
      case 70: bytes[i] = '\r'; break;
      default: bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
  }
  return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::u16string U16(const std::string& utf8) { return FromUtf8(utf8); }

// One client's surroundings: a UTF-8 code page, a counting loop, a box, and
// short timeouts so that a fault never holds a test for long.
class Client {
 public:
  Client() : sink(loop) {
    environment.codepage = &CodePage::Utf8();
    environment.yield = [this] { loop.Yield(); };
    environment.show_message = [this](const std::u16string& text) { box.Show(text); };
    environment.options.connect_timeout = 5s;
    environment.options.io_timeout = 10s;
  }
  std::shared_ptr<cFTP> Make() {
    auto ftp = cFTP::Create(environment);
    ftp->SetEventSink(&sink);
    return ftp;
  }
  // A new object, logged in.
  std::shared_ptr<cFTP> Open(const FtpAccount& account) {
    auto ftp = Make();
    EXPECT_TRUE(ftp->OpenConnection(U16(account.host), static_cast<std::int16_t>(account.port),
                                    U16(account.user), U16(account.password)))
        << ftp->LastError() << " " << ftp->LastFailure().reply_text;
    return ftp;
  }
  // A local file to send.
  std::u16string Local(const std::string& name, const std::string& bytes) {
    const fs::path path = local_dir.path() / name;
    WriteFile(path, bytes);
    return U16(path.string());
  }

  TempDir local_dir{"ovix-cftp-local"};
  TestLoop loop;
  RecordingBox box;
  RecordingSink sink;
  FtpEnvironment environment;
};

// ---------------------------------------------------------------------------
// Byte-exact uploads

void ExpectByteExactUploads(const FtpAccount& account) {
  const std::size_t sizes[] = {0, 999, 1000, 2500, 3000, 3 * 1024 * 1024 + 17};
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    Client client;
    const std::string bytes = Content(size);
    const std::string name = "exact-" + std::to_string(size) + ".bin";
    auto ftp = client.Open(account);
    EXPECT_TRUE(ftp->PutFile(client.Local(name, bytes), static_cast<std::int32_t>(size),
                             U16(name)))
        << ftp->LastError() << " " << ftp->LastFailure().reply_text;
    EXPECT_FALSE(ftp->Connected());  // the transfer ended the connection
    const std::string stored = ReadFileBytes(account.root / name);
    EXPECT_EQ(stored.size(), size);
    EXPECT_TRUE(stored == bytes) << "the server's copy differs";
  }
}

// ---------------------------------------------------------------------------
// The chunk loop: events, yields, cancel

TEST(CftpUpload, RaisesOneEventPerChunkAndYieldsAfterFullChunksOnly) {
  struct Row {
    const char* name;
    std::size_t size;
    std::int32_t file_size;  // what the caller passes
    std::vector<std::int32_t> put_sizes;
    std::vector<int> yields_before;  // yields counted when each event came
  };
  const Row rows[] = {
      {"2500: two full chunks and a rest", 2500, 2500, {1000, 2000, 2500}, {1, 2, 2}},
      {"3000: no zero-byte tail", 3000, 3000, {1000, 2000, 3000}, {1, 2, 3}},
      {"999: a rest only, no yield", 999, 999, {999}, {0}},
      {"empty: one event of 0", 0, 1234, {0}, {0}},
      {"FileSize differs: the real length rules", 2500, 9999, {1000, 2000, 2500}, {1, 2, 2}},
      {"FileSize too small", 2500, 1000, {1000, 2000, 2500}, {1, 2, 2}},
  };
  PyFtpServer server;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client client;
    const std::string bytes = Content(row.size);
    auto ftp = client.Open(server.account());
    EXPECT_TRUE(ftp->PutFile(client.Local("f.bin", bytes), row.file_size, u"seq.bin"));
    EXPECT_EQ(client.sink.PutSizes(), row.put_sizes);
    std::vector<int> yields;
    for (const Event& e : client.sink.events) {
      yields.push_back(e.yields_before);
      EXPECT_EQ(e.total, row.file_size);
      EXPECT_EQ(e.file_name, u"seq.bin");
      EXPECT_FALSE(e.cancel);
    }
    EXPECT_EQ(yields, row.yields_before);
    EXPECT_EQ(client.loop.yields, row.yields_before.back());
    EXPECT_TRUE(ReadFileBytes(server.account().root / "seq.bin") == bytes);
    fs::remove(server.account().root / "seq.bin");
  }
}

TEST(CftpUpload, HonoursACancelBeforeTheNextFullChunkOnly) {
  struct Row {
    const char* name;
    std::size_t size;
    int cancel_at_yield;  // 0: before PutFile starts
    std::vector<std::int32_t> put_sizes;
    std::vector<bool> cancels;  // each event's Cancel
    bool flag_after;
    bool connected_after;
    std::size_t stored;  // bytes on the server once the connection is closed
  };
  const Row rows[] = {
      {"during the yield of chunk 2 of 5", 5000, 2, {1000, 2000}, {false, true}, false, true,
       2000},
      {"already set, 1000 bytes or more", 1500, 0, {}, {}, false, true, 0},
      {"already set, 999 bytes: not tested", 999, 0, {999}, {true}, true, false, 999},
      {"during the last full chunk's yield, with a rest", 2500, 2, {1000, 2000, 2500},
       {false, true, true}, true, false, 2500},
      {"during the last full chunk's yield, no rest", 3000, 3, {1000, 2000, 3000},
       {false, false, true}, true, false, 3000},
  };
  PyFtpServer server;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client client;
    const std::string bytes = Content(row.size);
    auto ftp = client.Open(server.account());
    if (row.cancel_at_yield == 0) ftp->Cancel();
    client.loop.on_yield = [&](int n) {
      if (n == row.cancel_at_yield) ftp->Cancel();
    };
    EXPECT_TRUE(ftp->PutFile(client.Local("c.bin", bytes), static_cast<std::int32_t>(row.size),
                             u"cancel.bin"));
    EXPECT_EQ(client.sink.PutSizes(), row.put_sizes);
    std::vector<bool> cancels;
    for (const Event& e : client.sink.events) cancels.push_back(e.cancel);
    EXPECT_EQ(cancels, row.cancels);
    EXPECT_EQ(ftp->CancelRequested(), row.flag_after);
    EXPECT_EQ(ftp->Connected(), row.connected_after);
    EXPECT_TRUE(ftp->CloseConnection()) << ftp->LastError() << " " << ftp->LastFailure().reply_text;
    EXPECT_TRUE(ReadFileBytes(server.account().root / "cancel.bin") == bytes.substr(0, row.stored));
    fs::remove(server.account().root / "cancel.bin");
  }
}

TEST(CftpUpload, SurvivesTheReceiverClosingAndDroppingItDuringTheFinalEvent) {
  PyFtpServer server;
  for (std::size_t size : {std::size_t{0}, std::size_t{2500}, std::size_t{3000}}) {
    SCOPED_TRACE("size " + std::to_string(size));
    Client client;
    const std::string bytes = Content(size);
    std::shared_ptr<cFTP> held = client.Open(server.account());
    std::weak_ptr<cFTP> watch = held;
    cFTP* raw = held.get();
    client.sink.on_event = [&](const Event& e) {
      if (e.put != static_cast<std::int32_t>(size)) return;
      held->CloseConnection();
      held->SetEventSink(nullptr);
      held.reset();  // the receiver's only reference
    };
    EXPECT_TRUE(raw->PutFile(client.Local("d.bin", bytes), static_cast<std::int32_t>(size),
                             u"drop.bin"));
    EXPECT_TRUE(watch.expired());  // gone once PutFile returned
    EXPECT_EQ(client.sink.events.size(), size == 0 ? 1u : (size + 999) / 1000);
    EXPECT_TRUE(ReadFileBytes(server.account().root / "drop.bin") == bytes);
    fs::remove(server.account().root / "drop.bin");
  }
}

TEST(CftpUpload, AConnectionClosedDuringAnEarlierEventFailsTheNextWrite) {
  PyFtpServer server;
  Client client;
  auto ftp = client.Open(server.account());
  client.sink.on_event = [&](const Event& e) {
    if (e.put == 1000) ftp->CloseConnection();
  };
  EXPECT_FALSE(ftp->PutFile(client.Local("e.bin", Content(2500)), 2500, u"early.bin"));
  EXPECT_EQ(client.sink.PutSizes(), (std::vector<std::int32_t>{1000}));
  EXPECT_NE(ftp->LastError(), 0u);
}

TEST(CftpUpload, ALocalFileThatChangesWhileSentFailsBeforeItsFinalEvent) {
  struct Row {
    const char* name;
    std::size_t size;
    int at_yield;
    std::size_t new_size;  // the same size: rewritten in place, a new time
    bool with_identity;    // the identity of the digest passed in
    std::vector<std::int32_t> put_sizes;
    std::size_t stored;  // bytes sent before the transfer stopped
  };
  const Row rows[] = {
      {"shrinks inside a full chunk", 3000, 1, 1500, false, {1000}, 1000},
      {"shrinks to a chunk boundary", 3000, 1, 2000, false, {1000, 2000}, 2000},
      {"shrinks inside the rest", 2500, 2, 2300, false, {1000, 2000}, 2000},
      {"shrinks, identity known", 3000, 1, 1500, true, {1000}, 1000},
      // The length that was hashed is what is sent, and the identity then
      // shows that the file is no longer the one that was hashed.
      {"grows", 2500, 1, 6000, true, {1000, 2000}, 2500},
      {"grows at the last full chunk", 3000, 2, 6000, true, {1000, 2000}, 3000},
      {"rewritten with the same size", 2500, 1, 2500, true, {1000, 2000}, 2500},
  };
  PyFtpServer server;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client client;
    client.environment.local_read_ahead = 0;  // every chunk read as it is sent
    const std::string bytes = Content(std::max(row.size, row.new_size));
    const std::u16string local = client.Local("s.bin", bytes.substr(0, row.size));
    const fs::path path = client.local_dir.path() / "s.bin";
    FileIdentity hashed = BinaryFile::Open(local).Identity();
    auto ftp = client.Open(server.account());
    client.loop.on_yield = [&](int n) {
      if (n != row.at_yield) return;
      if (row.new_size < row.size) {
        fs::resize_file(path, row.new_size);
      } else {
        // A modification time that cannot equal the first one.
        WriteFile(path, row.new_size == row.size ? std::string(row.size, 'z') : bytes);
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
      }
    };
    EXPECT_FALSE(ftp->PutFile(local, static_cast<std::int32_t>(row.size), u"shrink.bin",
                              row.with_identity ? &hashed : nullptr));
    EXPECT_EQ(ftp->LastError(), inet::kLocalFileChanged);
    EXPECT_EQ(client.sink.PutSizes(), row.put_sizes) << "no final event";
    ftp->CloseConnection();
    EXPECT_EQ(fs::file_size(server.account().root / "shrink.bin"), row.stored);
    fs::remove(server.account().root / "shrink.bin");
  }
}

TEST(CftpUpload, AnUnchangedFileWithItsIdentityCompletes) {
  PyFtpServer server;
  Client client;
  const std::string bytes = Content(2500);
  const std::u16string local = client.Local("same.bin", bytes);
  FileIdentity hashed = BinaryFile::Open(local).Identity();
  auto ftp = client.Open(server.account());
  EXPECT_TRUE(ftp->PutFile(local, 2500, u"same.bin", &hashed));
  EXPECT_EQ(client.sink.PutSizes(), (std::vector<std::int32_t>{1000, 2000, 2500}));
  EXPECT_TRUE(ReadFileBytes(server.account().root / "same.bin") == bytes);
}

TEST(CftpUpload, DeleteFileEndsAStoppedTransferAndRemovesItsCopy) {
  PyFtpServer server;
  Client client;
  auto ftp = client.Open(server.account());
  client.sink.on_event = [&](const Event& e) {
    if (e.put == 2000) ftp->Cancel();
  };
  EXPECT_FALSE(ftp->IsExists(u"stopped.bin"));
  EXPECT_EQ(ftp->LastExistence(), Existence::kAbsent);
  EXPECT_TRUE(ftp->PutFile(client.Local("c.bin", Content(5000)), 5000, u"stopped.bin"));
  EXPECT_TRUE(ftp->LastUploadState().accepted);
  EXPECT_FALSE(ftp->LastUploadState().other_name);
  EXPECT_TRUE(ftp->DeleteFile(u"stopped.bin")) << ftp->LastError() << " " << ftp->LastFailure().reply_text;
  EXPECT_FALSE(fs::exists(server.account().root / "stopped.bin"));
  EXPECT_FALSE(ftp->DeleteFile(u"stopped.bin")) << "nothing left to delete";
  EXPECT_TRUE(ftp->CloseConnection());
}

TEST(CftpUpload, TheConfirmingConnectionReadsTheFilesTime) {
  PyFtpServer server;
  Client client;
  auto ftp = client.Open(server.account());
  EXPECT_TRUE(ftp->PutFile(client.Local("t.bin", Content(1500)), 1500, u"timed.bin"));
  ASSERT_TRUE(ftp->ConfirmedWriteTime().has_value());
  auto reconnect = client.Open(server.account());
  EXPECT_EQ(*ftp->ConfirmedWriteTime(), reconnect->GetLastWriteTime(u"timed.bin"));
  EXPECT_TRUE(reconnect->LastWriteTimeFound());
  EXPECT_FALSE(reconnect->GetLastWriteTime(u"absent.bin") == *ftp->ConfirmedWriteTime());
  EXPECT_FALSE(reconnect->LastWriteTimeFound());
}

TEST(CftpUpload, TheChunkLoopAllocatesNothing) {
  PyFtpServer server;
  Client client;
  auto ftp = client.Open(server.account());
  // Long names: a copy of either would not fit a small-string buffer.
  const std::u16string remote = u"a-remote-name-long-enough-to-need-the-heap.bin";
  constexpr std::int32_t kSize = 200'000;
  long at_first = 0;
  long at_last = 0;
  client.sink.events.reserve(kSize / 1000 + 1);
  client.sink.record_names = false;
  client.sink.on_event = [&](const Event& e) {
    if (e.put == 1000) at_first = testing::Allocations();
    if (e.put == kSize) at_last = testing::Allocations();
  };
  EXPECT_TRUE(ftp->PutFile(client.Local("alloc.bin", Content(kSize)), kSize, remote));
  ASSERT_EQ(client.sink.events.size(), static_cast<std::size_t>(kSize / 1000));
  EXPECT_EQ(at_last - at_first, 0) << "allocations between the first and the last chunk";
}

TEST(CftpUpload, AFileBeyondThe32BitCountsIsRefusedBeforeAByteIsSent) {
  PyFtpServer server;
  Client client;
  const std::u16string local = client.Local("huge.bin", "");
  fs::resize_file(client.local_dir.path() / "huge.bin", std::uint64_t{1} << 31);  // sparse
  auto ftp = client.Open(server.account());
  try {
    ftp->PutFile(local, -1, u"huge.bin");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kOverflow);
  }
  EXPECT_TRUE(client.sink.events.empty());
  EXPECT_TRUE(ftp->CloseConnection());
  EXPECT_EQ(fs::file_size(server.account().root / "huge.bin"), 0u);
}

TEST(CftpUpload, ARemotePathThatCannotBeOpenedClosesTheConnection) {
  PyFtpServer server;
  Client client;
  auto ftp = client.Open(server.account());
  // The local path names nothing: opening it would throw, so no exception
  // also shows that it was never opened.
  EXPECT_FALSE(ftp->PutFile(U16((client.local_dir.path() / "absent").string()), 10,
                            u"no-such-dir/x.bin"));
  EXPECT_FALSE(ftp->Connected());
  EXPECT_NE(ftp->LastError(), 0u);
  EXPECT_TRUE(client.sink.events.empty());
  // Without a connection it fails the same way.
  EXPECT_FALSE(ftp->PutFile(U16((client.local_dir.path() / "absent").string()), 10, u"x.bin"));
}

TEST(CftpUpload, AMissingLocalFileIsAnErrorForTheCaller) {
  PyFtpServer server;
  Client client;
  auto ftp = client.Open(server.account());
  try {
    ftp->PutFile(U16((client.local_dir.path() / "gone.bin").string()), 10, u"gone.bin");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kFileNotFound);
  }
  EXPECT_TRUE(client.sink.events.empty());
}

TEST(CftpUpload, PassesTheRemotePathAsTheServerSawIt) {
  struct Row {
    const char* name;
    const char* codeset;
    std::u16string remote;
    std::u16string file_name;
  };
  const Row rows[] = {
      {"UTF-8 keeps every character", "UTF-8", u"媒体.bin", u"媒体.bin"},
      {"GBK lacks the emoji", "CP936", u"媒体\U0001F600.bin", u"媒体?.bin"},
  };
  PyFtpServer server;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CodePage page(row.codeset);
    Client client;
    client.environment.codepage = &page;
    auto ftp = client.Open(server.account());
    EXPECT_TRUE(ftp->PutFile(client.Local("n.bin", Content(1500)), 1500, row.remote));
    ASSERT_EQ(client.sink.events.size(), 2u);
    EXPECT_EQ(client.sink.events[0].file_name, row.file_name);
    EXPECT_EQ(client.sink.events[1].file_name, row.file_name);
  }
  EXPECT_EQ(ReadFileBytes(server.account().root / "媒体.bin"), Content(1500));
}

// ---------------------------------------------------------------------------
// Connection, directory, existence

TEST(CftpConnection, ARefusedLoginLeavesNothingToWorkOn) {
  PyFtpServer server;
  Client client;
  auto ftp = client.Make();
  const FtpAccount& a = server.account();
  EXPECT_FALSE(ftp->OpenConnection(U16(a.host), static_cast<std::int16_t>(a.port), U16(a.user),
                                   u"not-the-password"));
  EXPECT_EQ(ftp->LastError(), inet::kLoginRefused);
  EXPECT_EQ(ftp->LastFailure().reply_text.find("not-the-password"), std::string::npos);
  EXPECT_FALSE(ftp->Connected());
  EXPECT_FALSE(ftp->IsExists(u"."));
  EXPECT_FALSE(ftp->CreateDirectory(u"media"));
  EXPECT_FALSE(fs::exists(a.root / "media"));
}

TEST(CftpConnection, ThePortIsASixteenBitInteger) {
  PyFtpServer server;
  const FtpAccount& a = server.account();
  Client client;
  for (std::int32_t port : {32768, -32769, 70000}) {
    SCOPED_TRACE(port);
    auto ftp = client.Make();
    try {
      ftp->OpenConnection(U16(a.host), port, U16(a.user), U16(a.password));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kOverflow);
    }
    EXPECT_FALSE(ftp->Connected());
  }
  // Ports above 32767 arrive as negative 16-bit numbers and still connect.
  if (a.port <= 32767) GTEST_SKIP() << "the server's port is below 32768";
  auto ftp = client.Make();
  EXPECT_TRUE(ftp->OpenConnection(U16(a.host), static_cast<std::int16_t>(a.port), U16(a.user),
                                  U16(a.password)));
}

TEST(CftpConnection, ReopeningClosesTheOldConnectionAndClearsTheCancel) {
  PyFtpServer server;
  Client client;
  auto ftp = client.Open(server.account());
  ASSERT_TRUE(ftp->CreateDirectory(u"media"));
  ASSERT_TRUE(ftp->CreateDirectory(u"media"));  // now inside media
  ftp->Cancel();
  EXPECT_TRUE(ftp->CancelRequested());
  const FtpAccount& a = server.account();
  EXPECT_TRUE(ftp->OpenConnection(U16(a.host), static_cast<std::int16_t>(a.port), U16(a.user),
                                  U16(a.password)));
  EXPECT_FALSE(ftp->CancelRequested());
  // A fresh login starts in the account's initial directory again.
  EXPECT_TRUE(ftp->PutFile(client.Local("r.bin", "abc"), 3, u"r.bin"));
  EXPECT_TRUE(fs::exists(a.root / "r.bin"));
}

TEST(CftpConnection, CreateDirectoryEntersAnExistingOneAndMakesANewOneWithoutEntering) {
  struct Row {
    const char* name;
    bool exists_before;
    const char* dir;
    bool result;
    const char* lands_in;  // where a relative upload afterwards arrives
  };
  const Row rows[] = {
      {"existing: entered", true, "media", true, "media/after.bin"},
      {"new: made, not entered", false, "fresh", true, "after.bin"},
      {"no parents are made", false, "a/b", false, "after.bin"},
  };
  PyFtpServer server;
  const FtpAccount& a = server.account();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.exists_before) fs::create_directory(a.root / row.dir);
    Client client;
    auto ftp = client.Open(a);
    EXPECT_EQ(ftp->CreateDirectory(U16(row.dir)), row.result);
    EXPECT_EQ(fs::is_directory(a.root / row.dir), row.result);
    EXPECT_TRUE(ftp->PutFile(client.Local("after.bin", "x"), 1, u"after.bin"));
    EXPECT_TRUE(fs::exists(a.root / row.lands_in));
    fs::remove(a.root / row.lands_in);
  }
}

void ExpectExistence(const FtpAccount& a) {
  fs::create_directory(a.root / "media");
  WriteFile(a.root / "media" / "clip.mp4", "data");
  WriteFile(a.root / "-dash.bin", "data");
  struct Row {
    const char* path;
    bool listed;
  };
  const Row rows[] = {
      {"media/clip.mp4", true}, {"media", true},          {"-dash.bin", true},
      {"media/none.mp4", false}, {"no-dir/clip.mp4", false},
  };
  Client client;
  auto ftp = client.Open(a);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(ftp->IsExists(U16(row.path)), row.listed);
  }
  // Several searches in a row on one connection leave it usable.
  EXPECT_TRUE(ftp->PutFile(client.Local("ok.bin", "ok"), 2, u"ok.bin"));
  EXPECT_FALSE(client.Make()->IsExists(u"media/clip.mp4"));  // no connection
}

TEST(CftpConnection, ClosingTwiceClosesNothingMore) {
  PyFtpServer server;
  Client client;
  auto ftp = client.Open(server.account());
  EXPECT_TRUE(ftp->CloseConnection());
  EXPECT_FALSE(ftp->Connected());
  EXPECT_TRUE(ftp->CloseConnection());
  EXPECT_TRUE(client.Make()->CloseConnection());  // never opened
  // After PutFile has ended the connection.
  auto other = client.Open(server.account());
  EXPECT_TRUE(other->PutFile(client.Local("t.bin", "xyz"), 3, u"t.bin"));
  EXPECT_TRUE(other->CloseConnection());
}

TEST(CftpConnection, DestroyingAnOpenObjectEndsItsTransfer) {
  PyFtpServer server;
  Client client;
  {
    auto ftp = client.Open(server.account());
    ftp->Cancel();  // stops before the first chunk: the file stays open
    EXPECT_TRUE(ftp->PutFile(client.Local("x.bin", Content(4000)), 4000, u"left.bin"));
    EXPECT_TRUE(ftp->Connected());
  }
  EXPECT_TRUE(fs::exists(server.account().root / "left.bin"));
  // The server took the object's QUIT: a new login works at once.
  EXPECT_TRUE(client.Open(server.account())->IsExists(u"left.bin"));
}

// ---------------------------------------------------------------------------
// Remote modification time

using testing::ScopedTimeZone;

// 2010-05-01 12:00:00 UTC.
constexpr std::time_t kMay2010Noon = 1272715200;

double OleNowUtc() {
  return static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
}

void ExpectServerTimes(const FtpAccount& a) {
  WriteFile(a.root / "stamped.bin", "x");
  const utimbuf times{kMay2010Noon, kMay2010Noon};
  ASSERT_EQ(utime((a.root / "stamped.bin").c_str(), &times), 0);
  for (const char* zone : {testing::kUtcPlus8, testing::kUtc, "EST5"}) {
    SCOPED_TRACE(zone);
    ScopedTimeZone tz(zone);
    Client client;
    auto ftp = client.Open(a);
    const double stamped = ftp->GetLastWriteTime(u"stamped.bin");
    EXPECT_EQ(ToUtf8(FormatOleDate(stamped)), "2010-05-01 12:00:00");
    EXPECT_NEAR(stamped, 40299.5, 1e-9);
    // A file just sent carries the server's clock, in UTC.
    auto sender = client.Open(a);
    ASSERT_TRUE(sender->PutFile(client.Local("now.bin", "now"), 3, u"now.bin"));
    EXPECT_NEAR(ftp->GetLastWriteTime(u"now.bin"), OleNowUtc(), 2.0 / 1440);
    fs::remove(a.root / "now.bin");
    EXPECT_TRUE(client.box.texts.empty());
  }
}

// ---------------------------------------------------------------------------
// The same on each real server

enum class RealServer { kPyftpdlib, kVsftpd };

class CftpOnServer : public ::testing::TestWithParam<RealServer> {
 protected:
  void SetUp() override {
    if (GetParam() == RealServer::kVsftpd) {
      if (std::string why = testing::VsFtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
      auto server = std::make_shared<testing::VsFtpServer>();
      account_ = server->account();
      server_ = server;
    } else {
      auto server = std::make_shared<PyFtpServer>();
      account_ = server->account();
      server_ = server;
    }
  }
  FtpAccount account_;

 private:
  std::shared_ptr<void> server_;
};

TEST_P(CftpOnServer, UploadsArriveByteExact) { ExpectByteExactUploads(account_); }

TEST_P(CftpOnServer, IsExistsIsTrueForWhatTheServerLists) { ExpectExistence(account_); }

TEST_P(CftpOnServer, GetLastWriteTimeIsTheServersUtcStamp) { ExpectServerTimes(account_); }

INSTANTIATE_TEST_SUITE_P(Servers, CftpOnServer,
                         ::testing::Values(RealServer::kPyftpdlib, RealServer::kVsftpd),
                         [](const auto& info) {
                           return info.param == RealServer::kVsftpd ? "vsftpd" : "pyftpdlib";
                         });

// A file's time is of the second: a server's milliseconds (ftp-srv's
// "213 20100501120000.626") must not round it up to the next.
TEST(CftpTime, AServersMillisecondsDoNotRoundTheSecondUp) {
  testing::FaultScript script;
  script.Login({{"MLST type*;size*;modify*;"}})
      .Expect("MLST", "250-Listing\r\n type=file;size=1;modify=20100501120000.626; f.bin\r\n250 End");
  testing::FaultServer server(script);
  ScopedTimeZone tz(testing::kUtc);
  Client client;
  auto ftp = client.Make();
  ASSERT_TRUE(ftp->OpenConnection(U16(server.host()), static_cast<std::int16_t>(server.port()),
                                  u"user", u"secret"));
  EXPECT_EQ(ToUtf8(FormatOleDate(ftp->GetLastWriteTime(u"f.bin"))), "2010-05-01 12:00:00");
}

TEST(CftpTime, AnUnlistedPathGivesTheZeroStampThroughTheSameSteps) {
  struct Row {
    const char* zone;
    const char* text;
  };
  // At UTC+8 the zero stamp reads 1601-01-02 16:00:00 in local days (the
  // straight-line count misread by the date rule); eight hours come off.
  const Row rows[] = {{testing::kUtcPlus8, "1601-01-02 08:00:00"},
                      {testing::kUtc, "1601-01-01 00:00:00"}};
  PyFtpServer server;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.zone);
    ScopedTimeZone tz(row.zone);
    Client client;
    auto ftp = client.Open(server.account());
    EXPECT_EQ(ToUtf8(FormatOleDate(ftp->GetLastWriteTime(u"missing.bin"))), row.text);
    EXPECT_EQ(ToUtf8(FormatOleDate(client.Make()->GetLastWriteTime(u"x"))), row.text);
    EXPECT_TRUE(client.box.texts.empty());
  }
}

TEST(CftpTime, AFailedLocalConversionShowsTheCodeAndReadsZeroAsLocalTime) {
  // West of Greenwich the zero stamp has no local FILETIME: it would lie
  // before 1601. The 0 that comes back is taken as local time at UTC-5.
  PyFtpServer server;
  ScopedTimeZone tz("EST5");
  Client client;
  auto ftp = client.Open(server.account());
  const double date = ftp->GetLastWriteTime(u"missing.bin");
  EXPECT_EQ(ToUtf8(FormatOleDate(date)), "1899-12-30 05:00:00");
  ASSERT_EQ(client.box.texts.size(), 1u);
  inet::FileTime ignored;
  ASSERT_FALSE(inet::FileTimeToLocalFileTime({}, &ignored));
  EXPECT_EQ(ToUtf8(client.box.texts[0]), std::to_string(inet::GetLastError()));
}

// ---------------------------------------------------------------------------
// Faults only the scripted server produces

// The login of a fault script with SIZE announced, then an upload whose data
// the server reads to the end before `final_reply`; `size_reply` answers SIZE.
testing::FaultScript UploadScript(const std::string& final_reply,
                                  std::optional<std::string> size_reply) {
  testing::FaultScript script;
  script.Login(std::vector<std::string>{"SIZE"})
      .Expect("TYPE", "200 Type set to I.")
      .Expect("PORT", "200 PORT command successful.")
      .Expect("STOR", "150 Ok to send data.")
      .ConnectData()
      .ReceiveData()
      .Send(final_reply);
  if (size_reply) script.Expect("SIZE", *size_reply);
  return script;
}

TEST(CftpFaults, AnUnconfirmedTransferMakesTheCloseFail) {
  struct Row {
    const char* name;
    std::string final_reply;
    std::optional<std::string> size_reply;
    std::uint32_t error;
  };
  const Row rows[] = {
      {"226 but a short size", "226 Transfer complete.", "213 1000", inet::kSizeMismatch},
      {"451 after the data", "451 Local error in processing.", std::nullopt,
       inet::kExtendedError},
      {"552 after the data", "552 Exceeded storage allocation.", std::nullopt,
       inet::kExtendedError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FaultServer server(UploadScript(row.final_reply, row.size_reply));
    Client client;
    auto ftp = client.Make();
    ASSERT_TRUE(ftp->OpenConnection(U16(server.host()), static_cast<std::int16_t>(server.port()),
                                    u"user", u"secret"));
    // The receiver closes during the final event, as the control does, and
    // sees the failure; PutFile itself has nothing left to close.
    std::optional<bool> closed;
    std::uint32_t error = 0;
    client.sink.on_event = [&](const Event& e) {
      if (e.put != 2500) return;
      closed = ftp->CloseConnection();
      error = ftp->LastError();
    };
    EXPECT_TRUE(ftp->PutFile(client.Local("u.bin", Content(2500)), 2500, u"u.bin"));
    ASSERT_TRUE(closed.has_value());
    EXPECT_FALSE(*closed);
    EXPECT_EQ(error, row.error);
    EXPECT_TRUE(ftp->CloseConnection());  // nothing more to close
    const auto transcript = server.Transcript();
    EXPECT_NE(std::find(transcript.begin(), transcript.end(), "[data 2500]"), transcript.end());
  }
}

TEST(CftpFaults, PutFileReportsATransferItsOwnCloseCouldNotConfirm) {
  // Nobody closes during the final event: PutFile's close finds the 451 and
  // does not call the transfer a success.
  testing::FaultServer server(UploadScript("451 Local error in processing.", std::nullopt));
  Client client;
  auto ftp = client.Make();
  ASSERT_TRUE(ftp->OpenConnection(U16(server.host()), static_cast<std::int16_t>(server.port()),
                                  u"user", u"secret"));
  EXPECT_FALSE(ftp->PutFile(client.Local("u.bin", Content(1500)), 1500, u"u.bin"));
  EXPECT_EQ(ftp->LastError(), inet::kExtendedError);
  EXPECT_FALSE(ftp->Connected());
  EXPECT_EQ(client.sink.PutSizes(), (std::vector<std::int32_t>{1000, 1500}));
}

TEST(CftpFaults, AFailedOpenKeepsTheOpensCodeThroughTheClose) {
  testing::FaultScript script;
  script.Login().Expect("TYPE", "200 Type set to I.")
      .Expect("PORT", "200 PORT command successful.")
      .Expect("STOR", "553 Could not create file.");
  testing::FaultServer server(script);
  Client client;
  auto ftp = client.Make();
  ASSERT_TRUE(ftp->OpenConnection(U16(server.host()), static_cast<std::int16_t>(server.port()),
                                  u"user", u"secret"));
  EXPECT_FALSE(ftp->PutFile(client.Local("u.bin", "abc"), 3, u"u.bin"));
  EXPECT_EQ(ftp->LastError(), inet::kExtendedError);
  EXPECT_NE(ftp->LastFailure().reply_text.find("553"), std::string::npos);
  EXPECT_FALSE(ftp->Connected());
  const auto commands = server.Commands();
  EXPECT_EQ(commands.back(), "QUIT");
}

// What failed, as LastFailure tells it: a refused STOR is the file's refusal,
// a 425 the data connection's; neither the close that follows nor a clean
// close after it overwrites it.
TEST(CftpFaults, TheFailureDetailNamesTheFailedPartAndSurvivesTheClose) {
  struct Row {
    const char* name;
    const char* port_reply;
    const char* stor_reply;
    inet::Phase phase;
    int reply_code;
  };
  const Row rows[] = {
      {"file refused", "200 PORT command successful.", "553 Could not create file.",
       inet::Phase::kCommand, 553},
      {"no data connection", "200 PORT command successful.", "425 Can't open data connection.",
       inet::Phase::kDataConnection, 425},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FaultScript script;
    script.Login()
        .Expect("TYPE", "200 Type set to I.")
        .Expect("PORT", row.port_reply)
        .Expect("STOR", row.stor_reply);
    testing::FaultServer server(script);
    Client client;
    auto ftp = client.Make();
    ASSERT_TRUE(ftp->OpenConnection(U16(server.host()), static_cast<std::int16_t>(server.port()),
                                    u"user", u"secret"));
    EXPECT_FALSE(ftp->PutFile(client.Local("u.bin", "abc"), 3, u"u.bin"));
    EXPECT_FALSE(ftp->Connected());
    EXPECT_TRUE(ftp->CloseConnection());
    const inet::FailureDetail& failure = ftp->LastFailure();
    EXPECT_EQ(failure.code, inet::kExtendedError);
    EXPECT_EQ(failure.reply_code, row.reply_code) << failure.reply_text;
    // A 425 may come as the command's reply or as the data connection's.
    if (row.reply_code != 425) {
      EXPECT_EQ(failure.phase, row.phase);
    }
    EXPECT_EQ(failure.reply_text.rfind(std::to_string(row.reply_code), 0), 0u);
  }
}

TEST(CftpConnection, ARefusedLoginIsTheLoginsFailure) {
  PyFtpServer server;
  Client client;
  auto ftp = client.Make();
  const FtpAccount& a = server.account();
  EXPECT_FALSE(ftp->OpenConnection(U16(a.host), static_cast<std::int16_t>(a.port), U16(a.user),
                                   u"not-the-password"));
  const inet::FailureDetail& failure = ftp->LastFailure();
  EXPECT_EQ(failure.phase, inet::Phase::kLogin);
  EXPECT_EQ(failure.code, inet::kLoginRefused);
  EXPECT_EQ(failure.reply_code, 530);
  EXPECT_EQ(failure.reply_text.find("not-the-password"), std::string::npos);
}

TEST(CftpFaults, UploadsInTheBinaryType) {
  testing::FaultServer server(UploadScript("226 Transfer complete.", "213 3"));
  Client client;
  auto ftp = client.Make();
  ASSERT_TRUE(ftp->OpenConnection(U16(server.host()), static_cast<std::int16_t>(server.port()),
                                  u"user", u"secret"));
  EXPECT_TRUE(ftp->PutFile(client.Local("t.bin", "a\r\n"), 3, u"t.bin"));
  const auto commands = server.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "TYPE I"), commands.end());
  EXPECT_NE(std::find(commands.begin(), commands.end(), "STOR t.bin"), commands.end());
}

TEST(CftpFaults, AsksForUtf8PathsOnlyWhenTheCodePageIsUtf8) {
  struct Row {
    const char* codeset;
    bool asks;
  };
  for (const Row& row : {Row{"UTF-8", true}, Row{"CP936", false}}) {
    SCOPED_TRACE(row.codeset);
    testing::FaultScript script;
    script.Login(std::vector<std::string>{"UTF8"});
    testing::FaultServer server(script);
    CodePage page(row.codeset);
    Client client;
    client.environment.codepage = &page;
    client.environment.options.utf8 = !row.asks;  // the code page decides
    auto ftp = client.Make();
    ASSERT_TRUE(ftp->OpenConnection(U16(server.host()), static_cast<std::int16_t>(server.port()),
                                    u"user", u"secret"));
    EXPECT_TRUE(ftp->CloseConnection());
    const auto commands = server.Commands();
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "OPTS UTF8 ON") != commands.end(),
              row.asks);
  }
}

TEST(CftpFaults, TheLoginSendsTheCodePagesBytesAndHidesThePassword) {
  testing::FaultServer server(testing::FaultScript().Login());
  CodePage gbk("CP936");
  Client client;
  client.environment.codepage = &gbk;
  auto ftp = client.Make();
  ASSERT_TRUE(ftp->OpenConnection(U16(server.host()), static_cast<std::int16_t>(server.port()),
                                  u"用户", u"密码"));
  EXPECT_TRUE(ftp->CloseConnection());
  const auto commands = server.Commands();
  ASSERT_GE(commands.size(), 2u);
  // The transcript carries each byte as the code point of its value.
  std::string user;
  for (char c : gbk.ToAnsi(u"用户")) user += ToUtf8(std::u16string(1, static_cast<unsigned char>(c)));
  EXPECT_EQ(commands[0], "USER " + user);
  EXPECT_EQ(commands[1], "PASS ****");
}

}  // namespace
}  // namespace ovix
