// Batch receive of UDP datagrams for one connection: one system call takes up
// to RECEIVE_BATCH datagrams waiting on a non-blocking socket, and each is
// told apart by whether it came from the connection's peer. Knows nothing of
// QUIC; the connection hands the peer's datagrams to its library.
#pragma once

#include <sys/socket.h>

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "feed/feed_error.hpp"

namespace scanner::feed {

// One datagram of the last batch.
struct ReceivedDatagram {
    std::span<const std::uint8_t> bytes;  // valid until the next receive_batch
    bool from_peer = false;               // sent by the peer; anything else is to be dropped
};

class DatagramReceiver {
public:
    // The largest UDP payload taken; ngtcp2 announces 65527.
    static constexpr std::size_t DATAGRAM_BUFFER_SIZE = 65536;
    // Datagrams taken from the socket in one system call: a flood arrives in
    // bursts, and one call per datagram cost more than decrypting it.
    static constexpr std::size_t RECEIVE_BATCH = 16;

    explicit DatagramReceiver(boost::asio::ip::udp::endpoint peer);

    // The room an asynchronous receive fills with the first datagram of a
    // wake-up; the next receive_batch reuses it, so it is handled before.
    std::span<std::uint8_t> first_slot() { return {storage_.get(), DATAGRAM_BUFFER_SIZE}; }

    // Whether a datagram from this sender belongs to the connection.
    bool from_peer(const boost::asio::ip::udp::endpoint& sender) const { return sender == peer_; }

    // Takes the datagrams waiting on the non-blocking socket, at most
    // RECEIVE_BATCH, in one call (retried when a signal interrupts it): how
    // many came, 0 when none was waiting, or the system's error (its errno
    // as the code). Fewer than RECEIVE_BATCH means the socket was emptied.
    std::expected<std::size_t, FeedError> receive_batch(int socket);

    // Datagram `index` (below what receive_batch returned) of the last batch.
    ReceivedDatagram datagram(std::size_t index) const;

private:
    boost::asio::ip::udp::endpoint peer_;
    // Left uninitialised so that only the pages datagrams actually fill
    // become resident.
    std::unique_ptr<std::uint8_t[]> storage_;
    std::array<iovec, RECEIVE_BATCH> slices_{};
    std::array<sockaddr_storage, RECEIVE_BATCH> senders_{};
    std::array<mmsghdr, RECEIVE_BATCH> headers_{};
};

}  // namespace scanner::feed
