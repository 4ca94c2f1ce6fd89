// Answers of a Redis and a PostgreSQL server as they arrive on a connection, well formed or not:
// every one gives a reply or a clear error, never a hang or a read past the data.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pg_protocol.h"
#include "resp_protocol.h"
#include "tcp_stream.h"

namespace {

// A stream whose server has sent `bytes` and closed.
std::unique_ptr<TcpStream> streamOf(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Nobody reads yet, so the bytes must fit in the socket's buffer; the longest case here is about
  // 5000 bytes.
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // With the peer closed, a parser that asks for too much sees the end of the stream instead of
  // blocking.
  close(fds[1]);
  // The stream owns the descriptor and closes it when the test drops the pointer.
  return std::make_unique<TcpStream>(fds[0]);
}

// Network byte order, high byte first: 100 becomes 00 00 00 64.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length field counts its own four bytes but not the type byte, so an empty body is sent with
// length 4.
std::string pg(char type, const std::string& body) { return std::string(1, type) + be32(body.size() + 4) + body; }

std::string dataRow(const std::string& value) {
  // A row of one column: a two-byte count, then the length and bytes of the value. The explicit
  // size 2 keeps the leading NUL, at which a plain literal would end.
  return pg('D', std::string("\0\1", 2) + be32(value.size()) + value);
}

// Built from pg() at start-up; the 'I' says that the session is idle, outside a transaction.
const std::string kReady = pg('Z', "I");

// The replies lie back to back in one stream, so a call that consumed a byte too many or too few
// would spoil the next one.
TEST(RespReplies, WellFormed) {
  auto s = streamOf("+OK\r\n$-1\r\n:1\r\n$5\r\nab\r\nc\r\n-ERR wrong\r\n$0\r\n\r\n");
  RespReply r;
  std::string error;
  ASSERT_TRUE(readRespReply(*s, 100, &r, &error)) << error;
  EXPECT_EQ(r.type, '+');
  EXPECT_EQ(r.text, "OK");
  ASSERT_TRUE(readRespReply(*s, 100, &r, &error)) << error;
  EXPECT_TRUE(r.nil);
  ASSERT_TRUE(readRespReply(*s, 100, &r, &error)) << error;
  EXPECT_EQ(r.integer, 1);
  ASSERT_TRUE(readRespReply(*s, 100, &r, &error)) << error;
  // The bulk has 2 + 2 + 1 = 5 bytes with a CRLF inside, so it must be cut by length and not at
  // the first line end.
  EXPECT_EQ(r.text, std::string("ab\r\nc"));
  ASSERT_TRUE(readRespReply(*s, 100, &r, &error)) << error;
  EXPECT_EQ(r.type, '-');
  EXPECT_EQ(r.text, "ERR wrong");
  ASSERT_TRUE(readRespReply(*s, 100, &r, &error)) << error;
  EXPECT_EQ(r.type, '$');
  // An empty bulk and a nil both have an empty text; only the flag tells them apart.
  EXPECT_FALSE(r.nil);
  EXPECT_EQ(r.text, "");
  EXPECT_FALSE(readRespReply(*s, 100, &r, &error));
  EXPECT_EQ(error, "the server closed the connection");
}

TEST(RespReplies, Malformed) {
  // Some cases sit right at a limit: "$101" is one over the 100 allowed, and the long integer has
  // 19 digits where 18 are accepted. "$3" needs five bytes with its CRLF: "abcde" supplies them
  // but ends wrongly, while "ab" runs out.
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {"", "the server closed the connection"},
      {"+OK", "the server closed the connection"},
      {"\r\n", "empty answer line"},
      {"*1\r\n:1\r\n", "unexpected answer starting with byte 0x2a"},
      {"\x01\r\n", "unexpected answer starting with byte 0x01"},
      {":12a\r\n", "malformed integer"},
      {":\r\n", "malformed integer"},
      {":-\r\n", "malformed integer"},
      {":1234567890123456789\r\n", "malformed integer"},
      {"$-2\r\n", "malformed bulk length"},
      {"$101\r\n", "more than the 100 expected"},
      {"$99999999999\r\n", "more than the 100 expected"},
      {"$3\r\nabcde", "bulk answer not ended by CRLF"},
      {"$3\r\nab", "the server closed the connection"},
      {"+" + std::string(5000, 'x') + "\r\n", "answer line longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    auto s = streamOf(c.bytes);
    RespReply r;
    std::string error;
    EXPECT_FALSE(readRespReply(*s, 100, &r, &error)) << c.message;
    // A substring is enough, since some messages go on to quote the answer or surround the
    // expected words.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.message << ": " << error;
  }
}

TEST(PgAnswers, StartupAndQueries) {
  // The literal is split after the first NUL because "\015" would be read as one octal escape. The
  // size 18 is 14 + 1 for the name and 2 + 1 for the value.
  std::string startup = pg('R', be32(0)) + pg('S', std::string("server_version\0" "15\0", 18)) +
                        pg('K', be32(1) + be32(2)) + kReady;
  std::string lock = pg('T', "row description") + dataRow("") + pg('C', std::string("SELECT 1\0", 9)) + kReady;
  std::string unlockWithNotice = pg('N', std::string("SWARNING\0Mnot held\0\0", 21)) + dataRow("t") +
                                 pg('C', std::string("SELECT 1\0", 9)) + kReady;
  // All answers share one stream, so each read must stop exactly after its own ready message.
  auto s = streamOf(startup + lock + unlockWithNotice);
  // The "x" shows that an empty column really overwrites the value.
  std::string error, value = "x";
  ASSERT_TRUE(pgFinishStartup(*s, &error)) << error;
  ASSERT_TRUE(pgReadQueryResult(*s, &value, &error)) << error;
  EXPECT_EQ(value, "");
  ASSERT_TRUE(pgReadQueryResult(*s, &value, &error)) << error;
  EXPECT_EQ(value, "t");
}

TEST(PgAnswers, RefusedStartups) {
  // Request 0 means that authentication is done, so any other number is refused. A length of 3 is
  // impossible because the field alone takes 4, and 0xfffffff0 must be rejected rather than waited
  // for.
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {pg('R', be32(10) + std::string("SCRAM-SHA-256\0\0", 15)), "asks for authentication (request 10)"},
      {pg('R', be32(5) + "salt"), "asks for authentication (request 5)"},
      {pg('R', ""), "short authentication request"},
      {pg('E', std::string("SFATAL\0Mrole \"postgres\" does not exist\0\0", 40)),
       "FATAL: role \"postgres\" does not exist"},
      {kReady, "ready for queries before authentication"},
      {pg('R', be32(0)) + pg('D', ""), "unexpected message 'D' during start-up"},
      {std::string("R") + be32(3), "impossible length 3"},
      {std::string("R") + be32(0xfffffff0u), "impossible length"},
      {std::string("R") + be32(100) + "short", "the server closed the connection"},
  };
  for (const Case& c : cases) {
    auto s = streamOf(c.bytes);
    std::string error;
    EXPECT_FALSE(pgFinishStartup(*s, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.message << ": " << error;
  }
}

TEST(PgAnswers, FailedQueries) {
  // The row cases break at different depths: a column claiming 50 bytes with 1 present, a row too
  // short for its two-byte count, and one with a single byte of the four-byte column length. The
  // last case has a good row but ends before the ready message, which must still count as a
  // failure.
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {pg('E', std::string("SERROR\0Mfunction missing\0\0", 26)) + kReady, "ERROR: function missing"},
      {pg('E', std::string("SERROR\0\0", 8)) + kReady, "an error without a message"},
      {pg('D', std::string("\0\1", 2) + be32(50) + "t") + kReady, "column longer than the row"},
      {pg('D', "\1") + kReady, "short data row"},
      {pg('D', std::string("\0\1\0", 3)) + kReady, "short data row"},
      {pg('1', "") + kReady, "unexpected message '1'"},
      {dataRow("t"), "the server closed the connection"},
  };
  for (const Case& c : cases) {
    auto s = streamOf(c.bytes);
    std::string error, value;
    EXPECT_FALSE(pgReadQueryResult(*s, &value, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.message << ": " << error;
  }
}

}  // namespace
