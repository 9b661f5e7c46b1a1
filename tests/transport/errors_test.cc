// The transport's codes: the numbers that a status line shows, their texts,
// and the codes as std::error_code.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "transport/types.h"

namespace ovix::inet {
namespace {

TEST(InetErrors, CodesKeepTheirNumbersAndHaveTextsOfTheirOwn) {
  struct Row {
    Errc errc;
    std::uint32_t number;
  } rows[] = {
      {Errc::kTimeout, 12002},          {Errc::kExtendedError, 12003},
      {Errc::kNameNotResolved, 12007},  {Errc::kLoginRefused, 12014},
      {Errc::kCancelled, 12017},        {Errc::kCannotConnect, 12029},
      {Errc::kConnectionAborted, 12030},
      {Errc::kCertDateInvalid, 12037},  {Errc::kCertNameInvalid, 12038},
      {Errc::kInvalidCa, 12045},        {Errc::kTransferInProgress, 12110},
      {Errc::kTlsNotOffered, 12113},    {Errc::kDigestMismatch, 12114},
      {Errc::kTlsFailed, 12157},
      {Errc::kCertInvalid, 12169},      {Errc::kCertRevoked, 12170},
      {Errc::kSizeMismatch, EIO},
  };
  std::set<std::string> texts;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(static_cast<std::uint32_t>(row.errc), row.number);
    std::error_code e = row.errc;  // an error code enum
    EXPECT_EQ(e, ToErrorCode(row.number));
    EXPECT_EQ(&e.category(), &TransportCategory());
    EXPECT_EQ(e.message(), CodeText(row.number));
    EXPECT_FALSE(e.message().empty());
    texts.insert(e.message());
  }
  EXPECT_EQ(texts.size(), std::size(rows));
  EXPECT_EQ(CodeText(kOk), "");
}

TEST(InetErrors, AnErrnoIsTheSystemsError) {
  std::error_code e = ToErrorCode(EINVAL);
  EXPECT_EQ(e, std::errc::invalid_argument);
  EXPECT_EQ(e.message(), std::generic_category().message(EINVAL));
  EXPECT_EQ(CodeText(ECONNREFUSED), std::generic_category().message(ECONNREFUSED));
  // Ours match no errno condition.
  EXPECT_NE(make_error_code(Errc::kTimeout), std::errc::timed_out);
}

}  // namespace
}  // namespace ovix::inet
