// Table-like parameter types carry an entry queue whose storage comes from
// the global operators, not from the host allocator. This executable
// replaces the global operators to see the plug-in's calls of them: the
// plug-in, loaded with dlopen, binds to the executable's definitions.
#include <cstdlib>
#include <new>

// GCC takes the malloc in the replaced new and the free in the replaced
// delete for a mismatched pair once both are inlined; here they are the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "param/blockdeque.h"
#include "support/plugin_host.h"
#include "support/recorded_platform.h"
#include "zelvar/allocator.h"

namespace {

// Counted only while a test arms them, so that gtest's own use is left out.
bool g_counting = false;
int g_news = 0;
int g_deletes = 0;
// The next allocation of this many bytes throws; 0: none does.
std::size_t g_fail_size = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (g_fail_size != 0 && size == g_fail_size) {
    g_fail_size = 0;
    throw std::bad_alloc();
  }
  if (g_counting) ++g_news;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

// settar allocates its sections with the nothrow form; it must come from
// the same heap as the replaced delete that releases them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_counting) ++g_news;
  return std::malloc(size == 0 ? 1 : size);
}

namespace {

void Release(void* block) noexcept {
  if (g_counting && block != nullptr) ++g_deletes;
  std::free(block);
}

}  // namespace

void operator delete(void* block) noexcept { Release(block); }

void operator delete(void* block, std::size_t) noexcept { Release(block); }

// The queue's maps come from the array forms, which a sanitizer's run time
// would otherwise serve itself.
void* operator new[](std::size_t size) { return operator new(size); }

void operator delete[](void* block) noexcept { Release(block); }

void operator delete[](void* block, std::size_t) noexcept { Release(block); }

namespace zelvar_test {
namespace {

TEST_F(LedgerTest, OnlyTheExactTableTypesGetAQueue) {
  const struct {
    const char* type_name;
    int queues;
  } cases[] = {
      {"Table", 1},  {"Spreadsheet", 1}, {"table", 0}, {"Table ", 0},
      {"Tables", 0}, {"SPREADSHEET", 0}, {"", 0},      {"UserDefinedFunction", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type_name);
    HostParam param;
    param.Set("FunctionName", "Abc").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
    const size_t malloc_calls = quenby_malloc_calls();
    g_news = g_deletes = 0;
    g_counting = true;
    CParamExt* object = param.Create(c.type_name);
    g_counting = false;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(g_news, c.queues);
    EXPECT_EQ(quenby_malloc_calls() - malloc_calls, 2u) << "the object and its type text, nothing for the queue";

    // The queue is never filled, so it holds no memory of its own.
    EXPECT_EQ(param.Get().text, "abc");
    EXPECT_EQ(quenby_live_blocks(), 2u);

    g_counting = true;
    param.Delete();
    g_counting = false;
    EXPECT_EQ(g_deletes, c.queues);
    EXPECT_EQ(quenby_live_blocks(), 0u);
  }
}

// The object's own parts, which the host never sees.
struct ObjectParts : CParamExt {
  static BlockDeque* Queue(CParamExt* object) { return object->*(&ObjectParts::m_entryQueue); }
  static os_allocator_impl* Allocator(CParamExt* object) { return &(object->*(&ObjectParts::m_allocator)); }
};

// The queue takes its blocks from the object's allocator, so from the host
// allocator, and its maps from the global array operators.
TEST_F(LedgerTest, TheQueueTakesBlocksFromTheObjectsAllocatorAndMapsFromTheGlobalOperators) {
  HostParam param;
  CParamExt* object = param.Create("Table");
  ASSERT_NE(object, nullptr);
  BlockDeque* queue = ObjectParts::Queue(object);
  ASSERT_NE(queue, nullptr);
  EXPECT_TRUE(queue->IsEmpty());
  EXPECT_EQ(queue->m_blockAllocator, ObjectParts::Allocator(object));
  EXPECT_EQ(queue->m_mapAllocator, nullptr);

  const size_t bytes = quenby_live_bytes();
  g_news = g_deletes = 0;
  g_counting = true;
  queue->PushBack(1);
  g_counting = false;
  EXPECT_EQ(quenby_live_bytes() - bytes, 4u * BlockDeque::kBlockLength) << "one block from maw_malloc";
  EXPECT_EQ(g_news, 1) << "one map from the global operators";
  g_counting = true;
  queue->PopFront();
  g_counting = false;
  EXPECT_EQ(quenby_live_bytes(), bytes);
  EXPECT_EQ(g_deletes, 1);
}

// The allocator adapter serves element size x count bytes from maw_malloc,
// and nothing at all when that product does not fit in 32 bits.
TEST_F(LedgerTest, TheAllocatorAdapterServesTheProductFromTheHostAllocator) {
  const struct {
    uint32_t element_size;
    uint32_t count;
    bool fail_malloc;
    bool served;
  } cases[] = {
      {4, 10, false, true},
      {8, 1, false, true},
      {1, 0, false, true},
      {4, 10, true, false},
      {0x10000, 0x10000, false, false},
      {2, 0x80000000u, false, false},
      {0xFFFFFFFFu, 2, false, false},
  };
  HostParam param;
  CParamExt* object = param.Create("UserDefinedFunction");
  ASSERT_NE(object, nullptr);
  os_allocator_impl* allocator = ObjectParts::Allocator(object);
  using Allocate = void* (os_allocator_impl::*)(uint32_t, uint32_t, void*);
  using Free = void (os_allocator_impl::*)(void*);
  const struct {
    const char* name;
    Allocate allocate;
    Free free;
  } operations[] = {{"block", &os_allocator_impl::allocate_block, &os_allocator_impl::free_block},
                    {"map", &os_allocator_impl::allocate_map, &os_allocator_impl::free_map}};
  for (const auto& operation : operations) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(operation.name) + " " + std::to_string(c.element_size) + " x " +
                   std::to_string(c.count) + (c.fail_malloc ? ", maw_malloc failing" : ""));
      const size_t blocks = quenby_live_blocks();
      const size_t bytes = quenby_live_bytes();
      const size_t calls = quenby_malloc_calls();
      if (c.fail_malloc) quenby_fail_call(1);
      void* storage = (allocator->*operation.allocate)(c.element_size, c.count, &param);
      quenby_fail_call(0);
      EXPECT_EQ(storage != nullptr, c.served);
      EXPECT_EQ(quenby_malloc_calls() - calls, c.served || c.fail_malloc ? 1u : 0u);
      if (storage == nullptr) continue;
      EXPECT_EQ(quenby_live_blocks() - blocks, 1u);
      EXPECT_EQ(quenby_live_bytes() - bytes, size_t{c.element_size} * c.count);
      (allocator->*operation.free)(storage);
      EXPECT_EQ(quenby_live_blocks(), blocks);
    }
  }
}

// A queue that cannot be had leaves no object, and what was obtained goes
// back: the type text's copy when there is one, never a copy that did not
// come.
TEST_F(LedgerTest, AFailedQueueGivesBackOnlyWhatWasObtained) {
  const struct {
    const char* name;
    bool type_text_fails;
    std::vector<std::string> calls;
  } cases[] = {
      {"the type text copied",
       false,
       {"maw_malloc", "maw_malloc", "configsection_get_attrib_val(Scope)", "maw_free", "maw_free"}},
      {"the type text not copied either",
       true,
       {"maw_malloc", "maw_malloc -> null", "configsection_get_attrib_val(Scope)", "maw_free"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostParam param;
    if (c.type_text_fails) quenby_fail_call(2);
    g_fail_size = sizeof(BlockDeque);
    StartRecording();
    EXPECT_EQ(param.Create("Table"), nullptr);
    const std::vector<std::string> calls = StopRecording();
    quenby_fail_call(0);
    EXPECT_EQ(g_fail_size, 0u) << "the queue was never asked for";
    g_fail_size = 0;
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(quenby_live_blocks(), 0u);
  }
}

}  // namespace
}  // namespace zelvar_test
