#include "local_file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "temporary_folder.hpp"

namespace {

// Percent-encodes every byte but the letters, digits and - _ . ! ~ * ' ( ), as the page's
// encodeURIComponent does with the path's UTF-8 bytes.
std::string encode_uri_component(std::string_view text) {
  static constexpr std::string_view kUnreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    if (kUnreserved.find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xf];
    }
  }
  return encoded;
}

// The address of one file as the page makes it: the base and the path, encoded.
std::string local_file_address(const LocalFileServer& server, std::string_view path) {
  return local_file_base(server) + encode_uri_component(path);
}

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

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address = loopback_address(port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Sends one request as written, so that paths reach the server without a client's
// normalisation; the answer is read from the socket returned, which the server closes.
int send_request(int port, std::string_view method, std::string_view target,
                 std::string_view extra_headers) {
  int fd = connect_to(port);
  std::string request = std::string(method) + " " + std::string(target) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        std::string(extra_headers) + "\r\n";
  EXPECT_TRUE(send_all(fd, request));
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

// Reads one answer from a connection that stays open: its head, then as many body bytes as
// its Content-Length says (none after HEAD). The status, or 0 when the answer is cut short.
int read_answer(int fd, bool head_request = false) {
  std::string received;
  char byte;
  while (!received.ends_with("\r\n\r\n")) {
    if (recv(fd, &byte, 1, 0) != 1) {
      return 0;
    }
    received += byte;
  }
  std::string head = lower(received);
  std::size_t length_at = head.find("content-length: ");
  std::size_t length = length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
  std::string body(head_request ? 0 : length, '\0');
  std::size_t got = 0;
  while (got < body.size()) {
    ssize_t n = recv(fd, body.data() + got, body.size() - got, 0);
    if (n <= 0) {
      return 0;
    }
    got += static_cast<std::size_t>(n);
  }
  return std::stoi(received.substr(9, 3));
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Whether the condition holds within a few seconds; for what the server does after a client has
// gone, which no answer tells.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string pattern(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  }
  return content;
}

// The server, started from a thread that runs no main loop: it must answer on its own thread,
// as the window's main loop may be busy with anything.
class LocalFileServerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "sub");
    Result<LocalFileServer> server = start_local_file_server();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(server.value());
    std::string origin = local_file_origin(server_);
    port_ = std::stoi(origin.substr(origin.rfind(':') + 1));
    prefix_ = local_file_base(server_).substr(origin.size());
  }

  void TearDown() override { server_.state.reset(); }

  std::string write_file(const std::string& name, const std::string& content) {
    std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::string target(std::string_view path) const { return prefix_ + encode_uri_component(path); }

  TemporaryFolder temporary_{"local-file-server"};
  std::filesystem::path folder_ = temporary_.path;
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

TEST_F(LocalFileServerTest, AnswersSeveralRequestsOnOneConnection) {
  std::string clip = write_file("clip.mp4", pattern(200 * 1024));
  make_file_servable(server_, clip);
  struct Step {
    std::string_view method;
    std::string request_target;
    std::string_view headers;
    int status;
  };
  const Step steps[] = {
      {"GET", target(clip), "Range: bytes=1000-\r\n", 206},
      {"GET", prefix_ + "nothing", "", 403},
      {"HEAD", target(clip), "", 200},
      {"GET", target(clip), "", 200},
  };
  int fd = connect_to(port_);
  for (const Step& step : steps) {
    std::string request = std::string(step.method) + " " + step.request_target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(step.headers) + "\r\n";
    ASSERT_TRUE(send_all(fd, request)) << step.method << " " << step.request_target;
    EXPECT_EQ(read_answer(fd, step.method == "HEAD"), step.status)
        << step.method << " " << step.request_target;
  }
  close(fd);
}

TEST_F(LocalFileServerTest, DescriptorsComeBackAfterEarlyClosesAndAFullTable) {
  std::string clip = write_file("clip.mp4", pattern(1000));
  std::string large = write_file("large.mp4", pattern(8 * 1024 * 1024));
  make_file_servable(server_, clip);
  make_file_servable(server_, large);
  // Counted after one answer, so that what the server opens at its first use counts as before.
  EXPECT_EQ(http_request(port_, "GET", target(clip)).status, 200);
  const std::size_t before = open_descriptors();

  auto request = [](std::string_view method, const std::string& request_target,
                    std::string_view headers = "") {
    return std::string(method) + " " + request_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           std::string(headers) + "\r\n";
  };
  struct Client {
    std::string_view what;
    std::string request;
    bool reads_answer;
  };
  const Client clients[] = {
      {"a refused request", request("GET", prefix_ + "nothing"), false},
      {"HEAD", request("HEAD", target(clip)), false},
      {"GET", request("GET", target(clip)), false},
      {"a range", request("GET", target(clip), "Range: bytes=10-99\r\n"), false},
      {"GET of a file larger than the socket buffers", request("GET", target(large)), false},
      {"GET whose answer is read to its end", request("GET", target(clip)), true},
      {"half a request", "GET " + target(clip) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
  };
  for (const Client& client : clients) {
    for (int i = 0; i < 20; ++i) {
      int fd = connect_to(port_);
      EXPECT_TRUE(send_all(fd, client.request)) << client.what;
      if (client.reads_answer) {
        EXPECT_EQ(read_answer(fd), 200) << client.what;
      }
      close(fd);
    }
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }))
        << client.what << ": " << open_descriptors() << " descriptors open, " << before
        << " before";
  }

  // A burst of connections while the descriptor table is full: the server's accept fails.
  struct LimitKeeper {
    rlimit saved{};
    LimitKeeper() { getrlimit(RLIMIT_NOFILE, &saved); }
    ~LimitKeeper() { restore(); }
    void restore() { setrlimit(RLIMIT_NOFILE, &saved); }
  } limit;
  rlimit lowered = limit.saved;
  lowered.rlim_cur = open_descriptors() + 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> sockets;
  for (int fd; (fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) >= 0;) {
    sockets.push_back(fd);
  }
  // Room for a few connections on the server's side; the rest wait in its backlog.
  for (int i = 0; i < 4; ++i) {
    close(sockets.back());
    sockets.pop_back();
  }
  sockaddr_in address = loopback_address(port_);
  for (int fd : sockets) {
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // Once the server has taken the free descriptors, its next accept meets a full table.
  bool full = eventually([&] {
    int probe = fcntl(sockets.front(), F_DUPFD_CLOEXEC, 0);
    if (probe >= 0) {
      close(probe);
    }
    return probe < 0;
  });
  // Time for it to try, and fail, more than once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int fd : sockets) {
    close(fd);
  }
  limit.restore();
  EXPECT_TRUE(full) << "the descriptor table never filled";
  EXPECT_EQ(http_request(port_, "GET", target(clip)).status, 200)
      << "a request after the descriptor table was full";
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }))
      << "after the burst: " << open_descriptors() << " descriptors open, " << before << " before";
}

TEST_F(LocalFileServerTest, ARequestBodyIsNotHeldInMemory) {
  std::string clip = write_file("clip.mp4", pattern(1000));
  make_file_servable(server_, clip);
  const auto before = static_cast<long long>(resident_bytes());
  int fd = connect_to(port_);
  ASSERT_TRUE(
      send_all(fd, "POST " + target(clip) +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  constexpr std::size_t kBodyBytes = std::size_t{1} << 30;
  const std::string chunk = "100000\r\n" + std::string(kChunkBytes, 'x') + "\r\n";
  for (std::size_t sent = 0; sent < kBodyBytes; sent += kChunkBytes) {
    ASSERT_TRUE(send_all(fd, chunk)) << "after " << sent << " bytes";
  }
  // All of the body but what the socket buffers hold has reached the server now.
  const long long grown = static_cast<long long>(resident_bytes()) - before;
  ASSERT_TRUE(send_all(fd, "0\r\n\r\n"));
  EXPECT_EQ(read_answer(fd), 403);
  close(fd);
  // Far less than the body, with room for a sanitizer's quarantine of freed memory.
  EXPECT_LT(grown, static_cast<long long>(kBodyBytes / 2))
      << grown / (1024 * 1024) << " MiB more resident while a 1024 MiB body was sent";
}

TEST_F(LocalFileServerTest, ServesAPickedPathOnlyWhileItIsTheFilePicked) {
  namespace fs = std::filesystem;
  const fs::path secret = write_file("secret.txt", "not to be served");
  const fs::path other = write_file("other.mp4", pattern(100));
  auto write = [](const fs::path& path) { std::ofstream(path, std::ios::binary) << "picked"; };
  auto none = [](const fs::path&) {};
  struct Case {
    std::string_view what;
    std::function<void(const fs::path&)> before_pick;
    std::function<void(const fs::path&)> after_pick;
    int status;
  };
  const Case cases[] = {
      {"a file replaced by a link to another", write,
       [&](const fs::path& path) {
         fs::remove(path);
         fs::create_symlink(secret, path);
       },
       404},
      {"a file replaced by another file", write,
       [&](const fs::path& path) {
         std::ofstream(path.string() + ".new") << "another";
         fs::rename(path.string() + ".new", path);
       },
       404},
      {"a file written again in place", write,
       [](const fs::path& path) { std::ofstream(path, std::ios::app) << " and more"; }, 200},
      {"a link to a file", [&](const fs::path& path) { fs::create_symlink(other, path); }, none,
       200},
      {"a link turned to another file",
       [&](const fs::path& path) { fs::create_symlink(other, path); },
       [&](const fs::path& path) {
         fs::remove(path);
         fs::create_symlink(secret, path);
       },
       404},
      {"a path that did not exist when picked", none, write, 404},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path path = folder_ / ("case-" + std::to_string(++n) + ".mp4");
    c.before_pick(path);
    make_file_servable(server_, path.string());
    c.after_pick(path);
    HttpAnswer answer = http_request(port_, "GET", target(path.string()));
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_NE(answer.body, "not to be served") << c.what;
  }
  // Picked again, the path is served as it now stands: the user chose it so.
  const fs::path replaced = folder_ / "case-1.mp4";
  make_file_servable(server_, replaced.string());
  EXPECT_EQ(http_request(port_, "GET", target(replaced.string())).status, 200);
}
