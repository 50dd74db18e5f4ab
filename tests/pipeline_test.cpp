#include "feed/pipeline.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "market/store.hpp"
#include "support/feed_fixture.hpp"
#include "support/wait.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::update_text;
using test_support::wait_until;

// An update of `filler` made-up rows, then sym at last: applying it takes
// milliseconds.
std::string slow_update(const std::string& sym, double last, int filler = 20'000) {
    std::string text = R"({"type":"update","symbols":[)";
    for (int i = 0; i < filler; ++i) {
        text += R"({"sym":"F)" + std::to_string(i) +
                R"(","last":3,"vol":10,"hod":4,"hodc":2,"dvol":30,"tc":5,"vpm":1},)";
    }
    const std::string row = update_text(sym, last);
    return text + row.substr(row.find("[{") + 1);
}

// ---- A scripted transport ---------------------------------------------------

// A step of a fake connection: a payload, a wait, a wait for a condition on
// the store (gives up after a second), or the failure that ends it.
struct Payload {
    std::string text;
};
struct Delay {
    std::chrono::milliseconds duration;
};
struct AwaitStore {
    std::function<bool(const market::MarketStore&)> condition;
};
struct Fail {};
// The source's next() throws instead of returning; as an attempt's first
// step, the connect step throws instead.
struct Throw {};
using Step = std::variant<Payload, Delay, AwaitStore, Fail, Throw>;

// What the fake transport saw, shared with the test thread.
struct Record {
    std::mutex mutex;
    std::vector<Clock::time_point> connect_times;
    std::vector<bool> connected_at_connect;   // the flag when each connect step began
    std::vector<bool> connected_during_read;  // the flag during each next()
    std::vector<bool> store_waits_met;        // each AwaitStore: held within its bound
    std::vector<int> sources_alive_at_connect;
    int sources_alive = 0;
};

struct Shared {
    market::StoreHandle store;
    Record record;
};

// Sources are made from a list of attempts: each attempt either fails to
// connect (empty) or yields a connection running its steps; once the list is
// used up, attempts fail.
struct FakeSource {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<std::deque<Step>> steps;
    std::shared_ptr<void> alive;  // counts this source in sources_alive until the last copy goes

    FakeSource(std::shared_ptr<Shared> shared_state, std::deque<Step> script)
        : shared(std::move(shared_state)), steps(std::make_shared<std::deque<Step>>(std::move(script))) {
        {
            const std::lock_guard lock(shared->record.mutex);
            ++shared->record.sources_alive;
        }
        alive = std::shared_ptr<void>(nullptr, [record = shared](void*) {
            const std::lock_guard lock(record->record.mutex);
            --record->record.sources_alive;
        });
    }

    asio::awaitable<std::optional<FeedError>> deliver_to(scanner::feed::PayloadTaker& take);
};

asio::awaitable<NextPayload> fake_next(std::shared_ptr<Shared> shared,
                                       std::shared_ptr<std::deque<Step>> steps) {
    const bool connected = shared->store->lock()->connected;
    {
        const std::lock_guard lock(shared->record.mutex);
        shared->record.connected_during_read.push_back(connected);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!steps->empty()) {
        Step step = std::move(steps->front());
        steps->pop_front();
        if (auto* payload = std::get_if<Payload>(&step)) co_return std::move(payload->text);
        if (std::holds_alternative<Fail>(step)) break;
        if (std::holds_alternative<Throw>(step)) throw std::runtime_error("next() threw");
        if (auto* delay = std::get_if<Delay>(&step)) {
            timer.expires_after(delay->duration);
            co_await timer.async_wait(asio::use_awaitable);
            continue;
        }
        const auto& condition = std::get<AwaitStore>(step).condition;
        const Clock::time_point deadline = Clock::now() + 1s;
        bool met = false;
        while (!(met = condition(*shared->store->lock())) && Clock::now() < deadline) {
            timer.expires_after(1ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        const std::lock_guard lock(shared->record.mutex);
        shared->record.store_waits_met.push_back(met);
    }
    co_return std::unexpected(FeedError{std::make_error_code(std::errc::connection_reset), "script ended"});
}

asio::awaitable<std::optional<FeedError>> FakeSource::deliver_to(scanner::feed::PayloadTaker& take) {
    return scanner::feed::deliver_each([this] { return fake_next(shared, steps); }, take);
}

using Attempt = std::optional<std::deque<Step>>;  // nullopt: the connect step fails

asio::awaitable<std::expected<FakeSource, FeedError>> fake_connect(
    std::shared_ptr<Shared> shared, std::shared_ptr<std::deque<Attempt>> attempts) {
    {
        const bool connected = shared->store->lock()->connected;
        const std::lock_guard lock(shared->record.mutex);
        shared->record.connect_times.push_back(Clock::now());
        shared->record.connected_at_connect.push_back(connected);
        shared->record.sources_alive_at_connect.push_back(shared->record.sources_alive);
    }
    if (attempts->empty() || !attempts->front()) {
        if (!attempts->empty()) attempts->pop_front();
        co_return std::unexpected(FeedError{std::make_error_code(std::errc::connection_refused), "refused"});
    }
    std::deque<Step> steps = std::move(*attempts->front());
    attempts->pop_front();
    if (!steps.empty() && std::holds_alternative<Throw>(steps.front()))
        throw std::runtime_error("connect threw");
    co_return FakeSource(shared, std::move(steps));
}

struct FakeConnect {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<std::deque<Attempt>> attempts;
    asio::awaitable<std::expected<FakeSource, FeedError>> operator()() const {
        return fake_connect(shared, attempts);
    }
};

static_assert(PayloadSource<FakeSource>);
static_assert(Connector<FakeConnect>);

// run_feed over the fake transport on the program's runtime with two workers.
class Pipeline {
public:
    Pipeline(std::deque<Attempt> attempts, std::chrono::milliseconds pause)
        : shared_(std::make_shared<Shared>()) {
        shared_->store = feed_.store_handle();
        feed_.spawn(run_feed(FakeConnect{shared_, std::make_shared<std::deque<Attempt>>(std::move(attempts))},
                             feed_.store_handle(), pause));
    }

    market::SharedStore& store() { return feed_.store(); }
    Record& record() { return shared_->record; }
    std::size_t connects() {
        const std::lock_guard lock(record().mutex);
        return record().connect_times.size();
    }
    template <class F>
    auto recorded(F read) {
        const std::lock_guard lock(record().mutex);
        return read(record());
    }
    bool has_row(const std::string& sym) { return feed_.has_row(sym); }
    double last_of(const std::string& sym) { return feed_.last_of(sym); }

private:
    std::shared_ptr<Shared> shared_;
    test_support::FeedFixture feed_;  // declared last: its tasks end first
};

AwaitStore row_with_last(std::string sym, double last) {
    return AwaitStore{[sym = std::move(sym), last](const market::MarketStore& store) {
        const market::SymbolRow* found = store.rows_by_symbol.find(sym);
        return found != nullptr && found->last == last;
    }};
}

// ---- Order, overlap, connected transitions, pause ------------------------------

TEST(FeedPipeline, AppliesPayloadsInArrivalOrderAndTheOneBeforeTheFailure) {
    std::deque<Step> steps;
    for (int i = 1; i <= 50; ++i) {
        steps.push_back(Payload{i % 10 == 0 ? slow_update("ORD", i, 2'000) : update_text("ORD", i)});
    }
    steps.push_back(Payload{update_text("LAST", 1)});
    steps.push_back(Fail{});
    Pipeline pipeline({std::move(steps)}, 10s);

    ASSERT_TRUE(wait_until([&] { return pipeline.has_row("LAST"); }));
    EXPECT_DOUBLE_EQ(pipeline.last_of("ORD"), 50.0);
    EXPECT_TRUE(wait_until([&] { return !pipeline.store().lock()->connected; }));
}

TEST(FeedPipeline, AppliesEachPayloadBeforeReadingTheNext) {
    // The source's next read finds the payload handed over before it already
    // in the store: nothing read waits beside the store.
    Pipeline pipeline(
        {std::deque<Step>{Payload{slow_update("A", 1)}, row_with_last("A", 1), Payload{update_text("B", 2)},
                          row_with_last("B", 2), Payload{update_text("C", 3)}}},
        10s);
    ASSERT_TRUE(wait_until([&] { return pipeline.has_row("C"); }));
    EXPECT_EQ(pipeline.recorded([](Record& record) { return record.store_waits_met; }),
              (std::vector<bool>{true, true}));
}

TEST(FeedPipeline, ConnectedIsTrueExactlyWhileASourceIsOpen) {
    Pipeline pipeline({std::nullopt, std::deque<Step>{Payload{update_text("ONE", 1)}, Delay{20ms}, Fail{}},
                       std::deque<Step>{Payload{update_text("TWO", 2)}, Fail{}}},
                      5ms);
    ASSERT_TRUE(wait_until([&] { return pipeline.connects() >= 4; }));
    EXPECT_TRUE(pipeline.has_row("ONE"));
    EXPECT_TRUE(pipeline.has_row("TWO"));
    const auto at_connect = pipeline.recorded([](Record& record) { return record.connected_at_connect; });
    for (const bool connected : at_connect) EXPECT_FALSE(connected);
    const auto during_read = pipeline.recorded([](Record& record) { return record.connected_during_read; });
    ASSERT_FALSE(during_read.empty());
    for (const bool connected : during_read) EXPECT_TRUE(connected);
    // Each source was released before the next attempt.
    for (const int alive :
         pipeline.recorded([](Record& record) { return record.sources_alive_at_connect; })) {
        EXPECT_EQ(alive, 0);
    }
    EXPECT_FALSE(pipeline.store().lock()->connected);
}

// An exception inside an attempt, from the connect step or from the source,
// ends that attempt like any failure: the flag goes back to false, and the
// next attempt follows the pause. The feed task itself never ends.
TEST(FeedPipeline, AnAttemptThatThrowsIsAFailedAttempt) {
    constexpr auto pause = 60ms;
    Pipeline pipeline({std::deque<Step>{Throw{}}, std::deque<Step>{Payload{update_text("ONE", 1)}, Throw{}},
                       std::deque<Step>{Payload{update_text("TWO", 2)}, Delay{10s}}},
                      pause);
    ASSERT_TRUE(wait_until([&] { return pipeline.has_row("TWO"); }));
    EXPECT_TRUE(pipeline.has_row("ONE"));
    EXPECT_TRUE(pipeline.store().lock()->connected);
    const auto times = pipeline.recorded([](Record& record) { return record.connect_times; });
    ASSERT_EQ(times.size(), 3u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], pause);
    for (const bool connected :
         pipeline.recorded([](Record& record) { return record.connected_at_connect; })) {
        EXPECT_FALSE(connected);
    }
    EXPECT_EQ(pipeline.recorded([](Record& record) { return record.sources_alive_at_connect; }),
              (std::vector<int>{0, 0, 0}));
}

TEST(FeedPipeline, WaitsThePauseAfterEveryFailedOrEndedAttempt) {
    constexpr auto pause = 60ms;
    Pipeline pipeline({std::nullopt, std::deque<Step>{Payload{update_text("X", 1)}, Fail{}}, std::nullopt},
                      pause);
    ASSERT_TRUE(wait_until([&] { return pipeline.connects() >= 4; }));
    const auto times = pipeline.recorded([](Record& record) { return record.connect_times; });
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(times[i] - times[i - 1], pause);
        EXPECT_LT(times[i] - times[i - 1], pause + 1s);  // generous: the machine is shared
    }
}

}  // namespace
}  // namespace scanner::feed
