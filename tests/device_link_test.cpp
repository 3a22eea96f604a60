// The link's own bookkeeping and the paths a real switcher cannot be made to take, in
// this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "device_link.h"
#include "harness.h"

namespace {

TEST(CloseSocket, ClosesOnceThenReportsNone) {
  sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_GE(sock, 0);
  EXPECT_TRUE(close_socket());
  EXPECT_EQ(sock, -1);
  EXPECT_FALSE(close_socket());
  EXPECT_EQ(sock, -1);
}

TEST(CloseSocket, DescriptorZeroIsASocket) {
  // With standard input closed, the system hands out descriptor 0 for the socket.
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(dup2(fd, 0), 0);
  close(fd);
  sock = 0;
  EXPECT_TRUE(close_socket());
  EXPECT_EQ(sock, -1);
  EXPECT_EQ(fcntl(0, F_GETFD), -1);  // closed
  dup2(saved, 0);
  close(saved);
}

TEST(Connect, BoundedAttemptLeavesTheSocketBlocking) {
  Switcher switcher({"OK\r\n"});
  port = switcher.port();
  timeout_ms = 1000;
  ASSERT_TRUE(connect("127.0.0.1"));
  EXPECT_EQ(fcntl(static_cast<int>(sock), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(close_socket());
}

TEST(Connect, DiagnosticComesAfterWhatStandardOutputHolds) {
  // Both streams into one file: a line still buffered on standard output must land first.
  std::fflush(stdout);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  dup2(fileno(file), 1);
  dup2(fileno(file), 2);
  std::printf("WSAStartup failed\n");
  port = unused_port();
  timeout_ms = 1000;
  const bool connected = connect("127.0.0.1");
  std::fflush(stdout);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);

  std::rewind(file);
  char text[256] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  EXPECT_FALSE(connected);
  EXPECT_EQ(std::string(text, n).rfind("WSAStartup failed\nerror: failed to connect: ", 0), 0u)
      << text;
}

TEST(SendCommand, FailedSendIsReportedAndTheAnswerStillRead) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The peer answered and left: the send fails, without SIGPIPE, and the answer is printed.
  ASSERT_EQ(write(pair[1], "BUSY\r\n", 6), 6);
  close(pair[1]);
  sock = pair[0];
  timeout_ms = 1000;
  testing::internal::CaptureStdout();
  const exchange result = send_command("RR1.play");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error: TcpClient::write() send data failed!\nBUSY\r\n");
  EXPECT_EQ(result, send_failed);
  EXPECT_TRUE(close_socket());
}

TEST(StillOpen, DropsWhatCameLateAndSeesAClose) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  sock = pair[0];
  ASSERT_EQ(write(pair[1], "late part", 9), 9);
  EXPECT_TRUE(still_open());
  char left = 0;
  EXPECT_EQ(recv(pair[0], &left, 1, MSG_DONTWAIT), -1);  // nothing left to read
  close(pair[1]);
  EXPECT_FALSE(still_open());
  EXPECT_TRUE(close_socket());
}

}  // namespace
