/*
 * Every batch reuses one block of storage and one set of headers. receive_batch points each header
 * at its own buffer and sender slot, the kernel fills them in, and datagram reads the results back
 * through those headers without copying the payload.
 */
#include "feed/detail/datagram_receiver.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace scanner::feed {
namespace {

// The sender of a received datagram, comparable with the peer's endpoint.
boost::asio::ip::udp::endpoint sender_endpoint(const mmsghdr& header) {
    boost::asio::ip::udp::endpoint sender;
    // The cap keeps the copy and the resize within the endpoint's own storage, whatever length the
    // header carries.
    const std::size_t length = std::min<std::size_t>(header.msg_hdr.msg_namelen, sender.capacity());
    std::memcpy(sender.data(), header.msg_hdr.msg_name, length);
    sender.resize(length);
    return sender;
}

}  // namespace

DatagramReceiver::DatagramReceiver(boost::asio::ip::udp::endpoint peer)
    : peer_(peer), storage_(new std::uint8_t[RECEIVE_BATCH * DATAGRAM_BUFFER_SIZE]) {}

std::expected<std::size_t, FeedError> DatagramReceiver::receive_batch(int socket) {
    for (;;) {
        for (std::size_t i = 0; i < RECEIVE_BATCH; ++i) {
            slices_[i] = {storage_.get() + i * DATAGRAM_BUFFER_SIZE, DATAGRAM_BUFFER_SIZE};
            headers_[i] = {};
            headers_[i].msg_hdr.msg_name = &senders_[i];
            // The kernel overwrites this with the actual address length, so it is restored each
            // time; a leftover 16 from an IPv4 sender would truncate a 28-byte IPv6 address.
            headers_[i].msg_hdr.msg_namelen = sizeof senders_[i];
            headers_[i].msg_hdr.msg_iov = &slices_[i];
            headers_[i].msg_hdr.msg_iovlen = 1;
        }
        const int count = ::recvmmsg(socket, headers_.data(), RECEIVE_BATCH, MSG_DONTWAIT, nullptr);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        const std::error_code error(errno, std::system_category());
        return std::unexpected(FeedError{error, error.message()});
    }
}

ReceivedDatagram DatagramReceiver::datagram(std::size_t index) const {
    const mmsghdr& header = headers_[index];
    // msg_len is the received size; iov_len still holds the buffer's full capacity.
    return {{static_cast<const std::uint8_t*>(header.msg_hdr.msg_iov->iov_base), header.msg_len},
            from_peer(sender_endpoint(header))};
}

}  // namespace scanner::feed
