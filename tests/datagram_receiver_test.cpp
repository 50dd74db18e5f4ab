/*
 * Runs the batch receiver against real UDP sockets on loopback. Test sockets send to a client
 * socket, and the receiver reads from that client's native handle, telling datagrams of the
 * endpoint it was built with from those of other senders. The order within a test matters: send,
 * settle, receive_batch, then datagram(i) for indexes below the returned count. The last test
 * passes a bad descriptor instead, to see the system's error come back.
 */
#include "feed/detail/datagram_receiver.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

// A UDP socket on loopback with a system port.
udp::socket loopback_socket(asio::io_context& io) {
    // Port 0 lets the system choose a free port, so runs side by side do not collide;
    // local_endpoint then tells which port it was.
    udp::socket socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // A read of an empty non-blocking socket returns at once; on a blocking one a test could hang.
    socket.non_blocking(true);
    return socket;
}

// Copies the bytes, so the text can be kept after a later receive_batch has filled the receiver
// again.
std::string text(const ReceivedDatagram& datagram) {
    return {reinterpret_cast<const char*>(datagram.bytes.data()), datagram.bytes.size()};
}

// Loopback delivers at once, but give the kernel a moment before reading.
void settle() { std::this_thread::sleep_for(20ms); }

// Members are built in the order written: the sockets need io, and the receiver needs the peer's
// port. They are destroyed in reverse, so io outlives the sockets made from it.
struct Sockets {
    asio::io_context io;
    udp::socket client = loopback_socket(io);
    udp::socket peer = loopback_socket(io);
    udp::socket stranger = loopback_socket(io);
    DatagramReceiver receiver{peer.local_endpoint()};

    // The overload without an error code throws if the send fails, which ends the test at the
    // cause.
    void send(udp::socket& from, const std::string& bytes) {
        from.send_to(asio::buffer(bytes), client.local_endpoint());
    }
};

// Nothing to read is a success with a count of zero, not an error.
TEST(DatagramReceiver, AnEmptySocketGivesNoDatagram) {
    Sockets sockets;
    const auto count = sockets.receiver.receive_batch(sockets.client.native_handle());
    ASSERT_TRUE(count.has_value()) << count.error().detail;
    EXPECT_EQ(*count, 0u);
}

TEST(DatagramReceiver, TellsThePeersDatagramsFromAnyoneElsesInArrivalOrder) {
    Sockets sockets;
    sockets.send(sockets.peer, "one");
    sockets.send(sockets.stranger, "forged");
    sockets.send(sockets.peer, "two");
    // A UDP datagram may be empty. It must still count as one, which brings the count to four.
    sockets.send(sockets.peer, "");
    settle();
    const auto count = sockets.receiver.receive_batch(sockets.client.native_handle());
    ASSERT_TRUE(count.has_value()) << count.error().detail;
    ASSERT_EQ(*count, 4u);
    std::vector<std::pair<std::string, bool>> seen;
    // A stranger's datagram is handed out in its place and merely marked, so the indexes follow
    // arrival order across both senders.
    for (std::size_t i = 0; i < *count; ++i) {
        const ReceivedDatagram datagram = sockets.receiver.datagram(i);
        seen.emplace_back(text(datagram), datagram.from_peer);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                        {"one", true}, {"forged", false}, {"two", true}, {"", true}}));
    EXPECT_TRUE(sockets.receiver.from_peer(sockets.peer.local_endpoint()));
    EXPECT_FALSE(sockets.receiver.from_peer(sockets.stranger.local_endpoint()));
}

TEST(DatagramReceiver, TakesAtMostOneBatchPerCallAndAShortBatchEmptiesTheSocket) {
    Sockets sockets;
    // Four more than one batch holds, so the first call comes back full and the second with 4.
    const std::size_t total = DatagramReceiver::RECEIVE_BATCH + 4;
    for (std::size_t i = 0; i < total; ++i) sockets.send(sockets.peer, "#" + std::to_string(i));
    settle();
    std::vector<std::string> received;
    std::vector<std::size_t> batches;
    for (;;) {
        const auto count = sockets.receiver.receive_batch(sockets.client.native_handle());
        ASSERT_TRUE(count.has_value()) << count.error().detail;
        batches.push_back(*count);
        for (std::size_t i = 0; i < *count; ++i) received.push_back(text(sockets.receiver.datagram(i)));
        // A full batch may have left more behind, but a short one means the socket was empty, so
        // the loop ends without a third call.
        if (*count < DatagramReceiver::RECEIVE_BATCH) break;
    }
    EXPECT_EQ(batches, (std::vector<std::size_t>{DatagramReceiver::RECEIVE_BATCH, 4}));
    ASSERT_EQ(received.size(), total);
    for (std::size_t i = 0; i < total; ++i) EXPECT_EQ(received[i], "#" + std::to_string(i));
}

TEST(DatagramReceiver, TakesADatagramOfTheLargestSize) {
    Sockets sockets;
    // 65,535 bytes of IPv4 packet less 20 for the IP header and 8 for the UDP header.
    const std::string largest(65507, 'x');  // the most an IPv4 UDP datagram carries
    sockets.send(sockets.peer, largest);
    settle();
    const auto count = sockets.receiver.receive_batch(sockets.client.native_handle());
    ASSERT_TRUE(count.has_value()) << count.error().detail;
    ASSERT_EQ(*count, 1u);
    EXPECT_EQ(text(sockets.receiver.datagram(0)), largest);
    // The receiver's first slot must be able to hold such a datagram whole.
    EXPECT_GE(sockets.receiver.first_slot().size(), largest.size());
}

TEST(DatagramReceiver, ASocketThatCannotBeReadGivesTheSystemsError) {
    DatagramReceiver receiver(udp::endpoint(asio::ip::make_address("127.0.0.1"), 1));
    // The descriptor -1 is never open, so the system answers EBADF; no socket or sender is needed,
    // and the endpoint above is just a value to build the receiver with.
    const auto count = receiver.receive_batch(-1);
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error().code, std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace scanner::feed
