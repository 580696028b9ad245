// The message queue: limit, capacity and ownership of what it holds.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <velt/common/cvelqueue.h>

namespace {

// Records its own deletion so ownership can be checked.
struct item {
  static std::vector<int> deleted;
  int id;
  explicit item(int id) : id(id) {}
  ~item() { deleted.push_back(id); }
};
std::vector<int> item::deleted;

using queue = velt::cvelqueue_of<item>;

TEST(cvelqueue, limit_and_capacity) {
  queue q;
  EXPECT_EQ(q.capacity(), 128u);
  EXPECT_TRUE(q.is_empty());
  // A store reports the room it leaves, as capacity() does after it.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(q.store(new item(i)), 127u - i);
  EXPECT_EQ(q.capacity(), 28u);
  for (int i = 100; i < 128; ++i)
    q.store(new item(i));
  item *extra = new item(128);
  EXPECT_THROW(q.store(extra), velt::eVelQueueFull);
  EXPECT_EQ(q.size(), 128u) << "a refused store leaves the queue unchanged";
  EXPECT_EQ(q.store(extra, true), 0u) << "no room reported past the limit";
  EXPECT_EQ(q.size(), 129u);
  EXPECT_EQ(q.capacity(), 0u) << "capacity never goes negative past the limit";
}

TEST(cvelqueue, pop_clear_and_destruction_delete_in_order) {
  item::deleted.clear();
  {
    queue q;
    EXPECT_EQ(q.pop(), nullptr);
    for (int i = 0; i < 3; ++i)
      q.store(new item(i));
    item *first = q.pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, 0);
    delete first;
    q.store(new item(3));
    q.clear();
    EXPECT_EQ(item::deleted, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(q.capacity(), 128u);
    q.store(new item(4));
    q.store(new item(5));
  }
  EXPECT_EQ(item::deleted, (std::vector<int>{0, 1, 2, 3, 4, 5})) << "destruction deletes what is left";
}

TEST(cvelqueue, concurrent_producers_and_consumer_lose_nothing) {
  queue q;
  q.set_queue_max_size(1000000);
  item::deleted.clear();
  constexpr int per = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < per; ++i)
        q.store(new item(t * per + i));
    });
  int taken = 0;
  while (taken < 4 * per) {
    if (item *it = q.pop()) {
      delete it;
      ++taken;
    }
  }
  for (auto &p : producers)
    p.join();
  EXPECT_TRUE(q.is_empty());
  EXPECT_EQ(item::deleted.size(), size_t(4 * per));
}

} // namespace
