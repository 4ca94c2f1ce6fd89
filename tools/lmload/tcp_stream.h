// A blocking TCP connection with send and receive timeouts and a read buffer, for the peers that
// speak their protocol over a plain socket.
#ifndef LMLOAD_TCP_STREAM_H
#define LMLOAD_TCP_STREAM_H

#include <cstddef>
#include <string>
#include <vector>

class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) : fd_(fd) {}  // takes ownership
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Connects with TCP_NODELAY; a reply that takes longer than timeoutMs fails the read.
  bool connect(const std::string& host, int port, int timeoutMs, std::string* error);
  bool sendAll(const void* data, size_t size, std::string* error);
  // At least n bytes buffered at data(); false on a timeout, an error or the peer closing.
  bool fill(size_t n, std::string* error);
  // The offset of "\r\n" in the buffer, reading more as needed up to maxLength bytes before it.
  bool findLineEnd(size_t maxLength, size_t* at, std::string* error);
  const unsigned char* data() const { return buffer_.data() + begin_; }
  size_t available() const { return end_ - begin_; }
  void consume(size_t n) { begin_ += n; }

 private:
  int fd_ = -1;
  std::vector<unsigned char> buffer_;
  size_t begin_ = 0, end_ = 0;
};

#endif
