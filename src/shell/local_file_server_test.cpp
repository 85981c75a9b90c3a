#include "local_file_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

namespace {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(g_ascii_tolower(c));
  }
  return text;
}

// Sends one request as written, so that paths reach the server without a client's
// normalisation; the answer is read from the socket returned, which the server closes.
int send_request(int port, std::string_view method, std::string_view target,
                 std::string_view extra_headers) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string request = std::string(method) + " " + std::string(target) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        std::string(extra_headers) + "\r\n";
  EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  return fd;
}

// Reads until the server closes the connection (or the receive times out); false on a timeout.
bool receive_all(int fd, std::string& received) {
  char buffer[65536];
  ssize_t got;
  while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    received.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return got == 0;
}

HttpAnswer http_request(int port, std::string_view method, std::string_view target,
                        std::string_view extra_headers = "") {
  HttpAnswer answer;
  std::string received;
  EXPECT_TRUE(receive_all(send_request(port, method, target, extra_headers), received));
  std::size_t head_end = received.find("\r\n\r\n");
  if (head_end == std::string::npos || received.size() < 12) {
    ADD_FAILURE() << "no answer to " << method << " " << target;
    return answer;
  }
  answer.status = std::stoi(received.substr(9, 3));
  std::string_view head(received.data(), head_end);
  std::size_t line_start = head.find("\r\n") + 2;
  while (line_start < head.size()) {
    std::size_t line_end = head.find("\r\n", line_start);
    std::string_view line = head.substr(line_start, line_end - line_start);
    std::size_t colon = line.find(':');
    answer.headers[lower(std::string(line.substr(0, colon)))] = std::string(line.substr(colon + 2));
    line_start = line_end == std::string_view::npos ? head.size() : line_end + 2;
  }
  answer.body = received.substr(head_end + 4);
  return answer;
}

std::string pattern(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  }
  return content;
}

// A server on a main loop of its own thread, as the window's main loop would run it.
class LocalFileServerTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("local-file-server-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "sub");
    std::promise<void> started;
    loop_thread_ = std::thread([this, &started] {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      Result<LocalFileServer> server = start_local_file_server();
      if (server) {
        server_ = std::move(server.value());
      } else {
        ADD_FAILURE() << server.error();
      }
      started.set_value();
      if (server_.state) {
        g_main_loop_run(loop_);
      }
      server_.state.reset();
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    started.get_future().wait();
    ASSERT_TRUE(server_.state);
    std::string origin = local_file_origin(server_);
    port_ = std::stoi(origin.substr(origin.rfind(':') + 1));
    prefix_ = local_file_base(server_).substr(origin.size());
  }

  void TearDown() override {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    loop_thread_.join();
    std::filesystem::remove_all(folder_);
  }

  std::string write_file(const std::string& name, const std::string& content) {
    std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::string target(std::string_view path) const { return prefix_ + encode_uri_component(path); }

  std::filesystem::path folder_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread loop_thread_;
  LocalFileServer server_;
  int port_ = 0;
  std::string prefix_;  // "/PREFIX/"
};

}  // namespace

TEST(EncodeUriComponent, EncodesAsThePageDoes) {
  EXPECT_EQ(encode_uri_component("/home/u/a b#?%&+=.mp4"),
            "%2Fhome%2Fu%2Fa%20b%23%3F%25%26%2B%3D.mp4");
  EXPECT_EQ(encode_uri_component("-_.!~*'()azAZ09"), "-_.!~*'()azAZ09");
  EXPECT_EQ(encode_uri_component("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(encode_uri_component(std::string_view("a\0b", 3)), "a%00b");
}

TEST_F(LocalFileServerTest, AddressIsLoopbackUnderARandomPrefix) {
  EXPECT_TRUE(local_file_base(server_).starts_with("http://127.0.0.1:"));
  EXPECT_EQ(prefix_.size(), 1 + 32 + 1);
  EXPECT_EQ(prefix_.find_first_not_of("/0123456789abcdef"), std::string::npos);
  EXPECT_EQ(local_file_address(server_, "/a b"), local_file_base(server_) + "%2Fa%20b");
}

TEST_F(LocalFileServerTest, ServesPickedFilesWholeAndInRanges) {
  // Larger than one chunk, so that the answer is streamed in several.
  std::string content = pattern(300 * 1024 + 17);
  std::string clip = write_file("clip one #1 é.mp4", content);
  make_file_servable(server_, clip);

  HttpAnswer whole = http_request(port_, "GET", target(clip));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-length"], std::to_string(content.size()));
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["content-type"], "video/mp4");
  EXPECT_TRUE(whole.body == content);

  struct Case {
    std::string_view range;
    std::size_t first;
    std::size_t length;
  };
  const Case cases[] = {
      {"bytes=100-199", 100, 100},
      {"bytes=200000-", 200000, content.size() - 200000},
      {"bytes=-10", content.size() - 10, 10},
      {"bytes=0-99999999", 0, content.size()},
  };
  for (const Case& c : cases) {
    HttpAnswer part =
        http_request(port_, "GET", target(clip), "Range: " + std::string(c.range) + "\r\n");
    EXPECT_EQ(part.status, 206) << c.range;
    EXPECT_EQ(part.headers["content-range"], "bytes " + std::to_string(c.first) + "-" +
                                                 std::to_string(c.first + c.length - 1) + "/" +
                                                 std::to_string(content.size()))
        << c.range;
    EXPECT_TRUE(part.body == content.substr(c.first, c.length)) << c.range;
  }

  HttpAnswer beyond = http_request(port_, "GET", target(clip), "Range: bytes=999999999-\r\n");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["content-range"], "bytes */" + std::to_string(content.size()));
  EXPECT_TRUE(beyond.body.empty());

  HttpAnswer malformed = http_request(port_, "GET", target(clip), "Range: bytes=9-1\r\n");
  EXPECT_EQ(malformed.status, 200);
  EXPECT_EQ(malformed.body.size(), content.size());

  HttpAnswer head = http_request(port_, "HEAD", target(clip));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(content.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST_F(LocalFileServerTest, RefusesEverythingElse) {
  std::string picked = write_file("sub/picked.mp4", pattern(1000));
  std::string other = write_file("other.mp4", pattern(1000));
  make_file_servable(server_, picked);
  std::string encoded = encode_uri_component(picked);
  std::string wrong_prefix = std::string(prefix_);
  wrong_prefix[1] = wrong_prefix[1] == '0' ? '1' : '0';

  struct Case {
    std::string_view method;
    std::string request_target;
  };
  const Case cases[] = {
      {"GET", target(other)},
      {"GET", wrong_prefix + encoded},
      {"GET", "/" + encoded},
      {"GET", prefix_},
      {"GET", prefix_.substr(0, prefix_.size() - 1) + encoded},
      {"GET", target(picked + "/")},
      {"GET", target(folder_.string() + "/sub/../other.mp4")},
      {"GET", prefix_ + "..%2F..%2F..%2Fetc%2Fpasswd"},
      {"GET", prefix_ + "../" + encoded},
      {"GET", prefix_ + encode_uri_component(folder_.string() + "/sub/") + "..%2Fother.mp4"},
      {"GET", target(picked) + "%00"},
      {"GET", target(picked) + "%00.txt"},
      {"POST", target(picked)},
      {"PUT", target(picked)},
      {"DELETE", target(picked)},
      {"OPTIONS", target(picked)},
  };
  for (const Case& c : cases) {
    HttpAnswer answer = http_request(port_, c.method, c.request_target);
    EXPECT_EQ(answer.status, 403) << c.method << " " << c.request_target;
    EXPECT_TRUE(answer.body.empty()) << c.method << " " << c.request_target;
  }
  EXPECT_EQ(http_request(port_, "GET", target(picked)).status, 200);
}

TEST_F(LocalFileServerTest, PickedFileThatCannotBeReadIsNotFound) {
  std::string gone = write_file("gone.mp4", pattern(10));
  std::filesystem::remove(gone);
  std::string folder = (folder_ / "sub").string();
  make_file_servable(server_, gone);
  make_file_servable(server_, folder);
  for (const std::string& path : {gone, folder}) {
    HttpAnswer answer = http_request(port_, "GET", target(path));
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_TRUE(answer.body.empty()) << path;
  }
}

TEST_F(LocalFileServerTest, FileThatShrinksWhileSentEndsTheConnection) {
  const std::size_t size = 32 * 1024 * 1024;
  std::string clip = write_file("long.mp4", pattern(size));
  make_file_servable(server_, clip);
  int fd = send_request(port_, "GET", target(clip), "");
  // Once the answer has begun, the file loses its bytes.
  char first[16];
  ASSERT_GT(recv(fd, first, sizeof first, 0), 0);
  std::filesystem::resize_file(clip, 0);
  std::string received;
  EXPECT_TRUE(receive_all(fd, received)) << "the connection is closed, not left waiting";
  EXPECT_LT(received.size() + sizeof first, size);
}
