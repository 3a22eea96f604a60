// The link's own bookkeeping and the failure paths a real switcher cannot be made to take.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "device_link.h"

namespace {

TEST(CloseSocket, ClosesOnceThenReportsNone) {
  sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_GE(sock, 0);
  EXPECT_TRUE(close_socket());
  EXPECT_EQ(sock, -1);
  EXPECT_FALSE(close_socket());
  EXPECT_EQ(sock, -1);
}

TEST(SendCommand, FailedSendIsReportedAndTheAnswerStillRead) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The peer answered and left: the send fails, without SIGPIPE, and the answer is printed.
  ASSERT_EQ(write(pair[1], "BUSY\r\n", 6), 6);
  close(pair[1]);
  sock = pair[0];
  testing::internal::CaptureStdout();
  const bool answered = send_command("RR1.play");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error: TcpClient::write() send data failed!\nBUSY\r\n");
  EXPECT_FALSE(answered);
  EXPECT_TRUE(close_socket());
}

}  // namespace
