/*
 * Exercises CRefPtr over a node type with an intrusive count. Each node's destructor bumps an
 * atomic counter that the test owns, so a test can see exactly when an object is freed and how
 * many times. The tests follow the count through adoption, copying, moving, reassignment,
 * conversion to a base pointer, and concurrent copying on several threads.
 */
#include "commonlib/thread/RefPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "commonlib/thread/RefThreadSafeBase.h"

namespace {

// Counted through CRefThreadSafeBase. The counter lives outside the node, so it can still be read
// after the last holder has deleted the node.
class Node : public CRefThreadSafeBase<Node> {
 public:
  explicit Node(std::atomic<int>* deleted) : m_deleted(deleted) {}
  virtual ~Node() { ++*m_deleted; }
  CRefPtr<Node> next;

 private:
  std::atomic<int>* m_deleted;
};

// Bumps a second counter on top of the base one, so a delete made through a Node pointer shows
// whether the derived destructor ran.
class DerivedNode : public Node {
 public:
  DerivedNode(std::atomic<int>* deleted, std::atomic<int>* derivedDeleted)
      : Node(deleted), m_derivedDeleted(derivedDeleted) {}
  ~DerivedNode() override { ++*m_derivedDeleted; }

 private:
  std::atomic<int>* m_derivedDeleted;
};

TEST(RefPtrTest, FreshObjectIsAdoptedByTheFirstHolderAndDeletedByTheLast) {
  std::atomic<int> deleted{0};
  Node* raw = new Node(&deleted);
  // A new object starts at zero references. The first CRefPtr takes it to one; the constructor
  // does not.
  EXPECT_EQ(raw->RefCount(), 0);
  {
    CRefPtr<Node> a(raw);
    EXPECT_EQ(raw->RefCount(), 1);
    {
      CRefPtr<Node> b = a;
      EXPECT_EQ(raw->RefCount(), 2);
      CRefPtr<Node> c(std::move(b));
      EXPECT_EQ(b.get(), nullptr);
      EXPECT_EQ(raw->RefCount(), 2) << "a move hands the reference over";
    }
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(raw->RefCount(), 1);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(RefPtrTest, AssignmentTakesTheNewReferenceBeforeDroppingTheOld) {
  std::atomic<int> deleted{0};
  CRefPtr<Node> head(new Node(&deleted));
  head->next = new Node(&deleted);
  // The second node is owned only through the first; stepping to it frees the first alone.
  head = head->next;
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(head->RefCount(), 1);

  // The alias makes the next line a true self-assignment. The count staying at 1, with no extra
  // delete, shows the object is not freed partway through.
  CRefPtr<Node>& alias = head;
  head = alias;  // self-assignment
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(head->RefCount(), 1);

  head.reset();
  EXPECT_EQ(deleted, 2);
  EXPECT_FALSE(head);
}

TEST(RefPtrTest, ConvertedHolderDeletesThroughTheVirtualDestructor) {
  std::atomic<int> deleted{0};
  std::atomic<int> derivedDeleted{0};
  {
    CRefPtr<DerivedNode> derived(new DerivedNode(&deleted, &derivedDeleted));
    // The converted holder shares the same count, so the derived object outlives the reset of its
    // original holder.
    CRefPtr<Node> base(derived);
    EXPECT_EQ(base->RefCount(), 2);
    derived.reset();
    EXPECT_EQ(derivedDeleted, 0);
  }
  EXPECT_EQ(derivedDeleted, 1);
  EXPECT_EQ(deleted, 1);
}

TEST(RefPtrTest, CopyingAcrossThreadsDeletesExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::atomic<int> deleted{0};
  CRefPtr<Node> shared(new Node(&deleted));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread captures its own copy, so the object stays alive until every thread has ended,
    // even after shared is reset.
    threads.emplace_back([copy = shared] {
      for (int i = 0; i < kRounds; ++i) {
        CRefPtr<Node> local = copy;
        CRefPtr<Node> other;
        other = local;
      }
    });
  }
  shared.reset();  // the threads now hold the last references
  for (std::thread& t : threads) t.join();
  // A single deletion after all the concurrent copying shows the count neither reached zero early
  // nor freed the object twice.
  EXPECT_EQ(deleted, 1);
}

}  // namespace
