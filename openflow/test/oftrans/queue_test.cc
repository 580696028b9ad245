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

TEST(cvelqueue, batches_keep_their_order_and_go_back_in_front) {
  item::deleted.clear();
  queue q;
  item *in[5];
  for (int i = 0; i < 5; ++i)
    in[i] = new item(i);
  EXPECT_EQ(q.store_all(in, 5), 123u) << "a batch reports the room it leaves";
  item *out[8] = {};
  ASSERT_EQ(q.take(out, 3), 3u);
  EXPECT_EQ(out[0]->id, 0);
  EXPECT_EQ(out[2]->id, 2);
  delete out[0];
  // Taken and not handled: ahead of what stayed, in their order.
  q.put_back(out + 1, 2);
  EXPECT_EQ(q.size(), 4u);
  ASSERT_EQ(q.take(out, 8), 4u) << "no more than the queue holds";
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(out[i]->id, i + 1);
  EXPECT_EQ(q.take(out + 4, 8), 0u);
  q.put_back(out, 4);
  // A batch passes the limit; the room left is then none.
  std::vector<item *> many;
  for (int i = 5; i < 130; ++i)
    many.push_back(new item(i));
  EXPECT_EQ(q.store_all(many.data(), many.size()), 0u);
  EXPECT_EQ(q.size(), 129u);
  q.clear();
  std::vector<int> order(item::deleted.begin() + 1, item::deleted.end());
  std::vector<int> want;
  for (int i = 1; i < 130; ++i)
    want.push_back(i);
  EXPECT_EQ(order, want);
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
  // One more producer hands over batches; its items must come out in the
  // order it stored them, whatever the others do meanwhile.
  producers.emplace_back([&] {
    for (int i = 0; i < per; i += 10) {
      item *batch[10];
      for (int k = 0; k < 10; ++k)
        batch[k] = new item(4 * per + i + k);
      q.store_all(batch, 10);
    }
  });
  int taken = 0;
  int next_batched = 0;
  bool batched_in_order = true;
  item *out[7];
  while (taken < 5 * per) {
    // Single and batch takes alternate, so both meet the producers.
    const size_t n = taken % 2 ? q.take(out, 7) : (out[0] = q.pop()) != nullptr;
    for (size_t i = 0; i < n; ++i) {
      if (out[i]->id >= 4 * per)
        batched_in_order = batched_in_order && out[i]->id - 4 * per == next_batched++;
      delete out[i];
      ++taken;
    }
  }
  for (auto &p : producers)
    p.join();
  EXPECT_TRUE(batched_in_order);
  EXPECT_TRUE(q.is_empty());
  EXPECT_EQ(item::deleted.size(), size_t(5 * per));
}

} // namespace
