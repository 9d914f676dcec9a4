#include "loopback_http.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

namespace ulvetra::test {
namespace {

// The sizes must match first, as this form of std::equal would otherwise read past the end of b.
// The casts matter because tolower is undefined for a negative char.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The request's head and Content-Length body, or nothing when the client left first.
std::optional<HttpRequest> read_request(SOCKET client) {
  std::string data;
  char buffer[4096];
  size_t head_end = std::string::npos;
  // The whole text is searched after each piece, so an end mark split between two reads is still
  // found.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    int got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<size_t>(got));
  }
  HttpRequest request;
  const std::string head = data.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto space = first.find(' ');
  request.method = first.substr(0, space);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so 6 - 3 - 1 = 2 characters from index 4 give
  // "/a".
  request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
  // at stands on the line break before the next header; a head of one line has none and skips the
  // loop.
  for (size_t at = line_end; at != std::string::npos && at + 2 < head.size();) {
    const size_t next = head.find("\r\n", at + 2);
    const std::string line =
        head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
    at = next;
  }
  const auto length_text = request.header("Content-Length");
  const size_t length = length_text.empty() ? 0 : std::stoul(length_text);
  // Body bytes that came in the same read as the head are already in data.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    int got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.body.append(buffer, static_cast<size_t>(got));
  }
  return request;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return {};
}

LoopbackHttpServer::LoopbackHttpServer(std::function<HttpAnswer(const HttpRequest&)> answer)
    : answer_(std::move(answer)) {
  WSADATA data{};
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in address is still 0, so bind picks a free one and getsockname writes it back for
  // port_.
  int length = sizeof address;
  if (listener == INVALID_SOCKET ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on a loopback port");
  listener_ = static_cast<std::intptr_t>(listener);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The flag must be set before the join, or serve would never return.
  stopping_ = true;
  thread_.join();
  ::closesocket(static_cast<SOCKET>(listener_));
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void LoopbackHttpServer::serve() {
  const SOCKET listener = static_cast<SOCKET>(listener_);
  while (!stopping_) {
    // A short wait, so that a stop is seen within it.
    WSAPOLLFD entry{};
    entry.fd = listener;
    entry.events = POLLRDNORM;
    if (::WSAPoll(&entry, 1, 50) <= 0) continue;
    SOCKET client = ::accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    if (auto request = read_request(client)) {
      {
        std::lock_guard guard(lock_);
        // Stored before the answer goes out, so a client that has its reply finds its request
        // here.
        requests_.push_back(*request);
      }
      const HttpAnswer reply = answer_(*request);
      const std::string bytes =
          "HTTP/1.1 " + std::to_string(reply.status) +
          " Reply\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
          std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      ::send(client, bytes.data(), static_cast<int>(bytes.size()), 0);
      ::shutdown(client, SD_SEND);
    }
    ::closesocket(client);
  }
}

std::vector<std::pair<std::string, std::string>> extra_headers(const HttpRequest& request) {
  std::vector<std::pair<std::string, std::string>> extra;
  for (const auto& header : request.headers) {
    if (same_name(header.first, "Host") || same_name(header.first, "Connection") ||
        same_name(header.first, "Content-Length"))
      continue;
    extra.push_back(header);
  }
  return extra;
}

}  // namespace ulvetra::test
