// Peers on loopback that never answer, for the tests of the bounds on each
// step of a connection attempt and of the reasons they fail with: a TCP
// listener whose connections the kernel completes but nobody serves, one whose
// accept queue is full so that new connections never complete, a UDP socket
// nobody reads, and a port that refuses connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace scanner::test_support {

// A file descriptor, closed with its owner.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {
        if (fd_ < 0) throw std::runtime_error("socket: " + std::to_string(errno));
    }
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A socket of `type` bound to 127.0.0.1 on a port the system picks.
inline OwnedFd bound_loopback_socket(int type) {
    OwnedFd socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind: " + std::to_string(errno));
    return socket;
}

inline std::uint16_t local_port(const OwnedFd& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("getsockname: " + std::to_string(errno));
    return ntohs(address.sin_port);
}

// A TCP listener on 127.0.0.1 that never accepts: the kernel completes each
// connection and takes in what the client sends, but nothing ever answers,
// like a hung server (or a proxy in front of one).
class SilentTcpListener {
public:
    SilentTcpListener() : socket_(bound_loopback_socket(SOCK_STREAM)) {
        if (::listen(socket_.get(), 64) != 0) throw std::runtime_error("listen: " + std::to_string(errno));
    }
    std::uint16_t port() const { return local_port(socket_); }

private:
    OwnedFd socket_;
};

// A TCP listener on 127.0.0.1 whose accept queue is full: the kernel drops
// every new connection's SYN, so a client's connect waits (retransmitting
// its SYN) as it would for a host that does not answer.
class FullTcpListener {
public:
    FullTcpListener() : socket_(bound_loopback_socket(SOCK_STREAM)) {
        if (::listen(socket_.get(), 0) != 0) throw std::runtime_error("listen: " + std::to_string(errno));
        // Fill the queue: connect until a connection no longer completes.
        for (int tries = 0; tries < 16; ++tries) {
            OwnedFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port());
            const int rc =
                ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
            if (rc != 0 && errno != EINPROGRESS)
                throw std::runtime_error("connect: " + std::to_string(errno));
            pollfd wait{client.get(), POLLOUT, 0};
            const bool completed = rc == 0 || ::poll(&wait, 1, 300) == 1;
            fillers_.push_back(std::move(client));
            if (!completed) return;
        }
        throw std::runtime_error("the accept queue never filled");
    }
    std::uint16_t port() const { return local_port(socket_); }

private:
    OwnedFd socket_;
    std::vector<OwnedFd> fillers_;  // the connections that fill the queue, and the one that waits
};

// A UDP socket on 127.0.0.1 that nobody reads: datagrams to it go unanswered
// (no port-unreachable either), like a QUIC endpoint that never replies.
class SilentUdpSocket {
public:
    SilentUdpSocket() : socket_(bound_loopback_socket(SOCK_DGRAM)) {}
    std::uint16_t port() const { return local_port(socket_); }

private:
    OwnedFd socket_;
};

// A TCP port on 127.0.0.1 that is held but not listened on: the kernel
// refuses every connection to it.
class RefusingTcpPort {
public:
    RefusingTcpPort() : socket_(bound_loopback_socket(SOCK_STREAM)) {}
    std::uint16_t port() const { return local_port(socket_); }

private:
    OwnedFd socket_;
};

}  // namespace scanner::test_support
