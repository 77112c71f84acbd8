// The real-limit runner of the memory tests tells apart each way a limited run can
// end, and the limit is real: what fits in the headroom is had, what does not fails
// (operator new by std::bad_alloc, the pixel store's allocator by a null block); a
// parent whose limit could not be tight is refused.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "memlimit.h"
#include "vxbitmap.h"

using namespace memlimit;

namespace {
constexpr int64_t MB = int64_t{1} << 20;
}

TEST(MemLimitToolTest, EachEndOfALimitedRunIsToldApart) {
  struct TCase {
    const char* Name;
    std::function<int()> Work;
    TLimitEnd End;
    int Status, Signal;
    const char* What;
  };
  const TCase cases[] = {
      {"a status within the headroom",
       [] {
         std::vector<uint8_t> v(8 * MB, 1);
         return v[12345] + 6;
       },
       TLimitEnd::Returned, 7, 0, ""},
      {"operator new past the headroom",
       [] {
         auto p = std::make_unique<uint8_t[]>(static_cast<size_t>(512 * MB));
         // Seen from outside, so that the allocation is not left out.
         static uint8_t* volatile kept;
         kept = p.get();
         return kept[1] + 1;
       },
       TLimitEnd::Escaped, -1, 0, "bad_alloc"},
      {"the pixel store past the headroom refuses",
       [] {
         void* p = VXAllocMem(512 * MB);
         const int status = p ? 1 : 2;
         VXFreeMem(p);
         return status;
       },
       TLimitEnd::Returned, 2, 0, ""},
      {"a crash",
       [] {
         std::raise(SIGSEGV);
         return 0;
       },
       TLimitEnd::Signalled, -1, SIGSEGV, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TLimitRun run = RunUnderAddressLimit(64 * MB, c.Work);
    EXPECT_EQ(static_cast<int>(run.End), static_cast<int>(c.End)) << run.Describe();
    if (c.End == TLimitEnd::Returned) {
      EXPECT_EQ(run.Status, c.Status);
    }
    if (c.End == TLimitEnd::Signalled) {
      EXPECT_EQ(run.Signal, c.Signal);
    }
    EXPECT_NE(run.What.find(c.What), std::string::npos) << run.What;
  }
  // Without a limit worth the name the same allocation is had.
  const TLimitRun roomy = RunUnderAddressLimit(4096 * MB, [] {
    void* p = VXAllocMem(512 * MB);
    const int status = p ? 1 : 2;
    VXFreeMem(p);
    return status;
  });
  EXPECT_EQ(roomy.End, TLimitEnd::Returned);
  EXPECT_EQ(roomy.Status, 1);
}

// A parent whose other threads left malloc arenas behind is refused, nothing run: the
// child would inherit room in them that its limit does not see.
TEST(MemLimitToolTest, AParentWithTheArenasOfOtherThreadsIsRefused) {
  // In a process of its own, so that this one keeps its one arena.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::thread([] {
      static void* volatile kept;
      kept = std::malloc(64);
      std::free(kept);
    }).join();
    const int arenas = MallocArenas();
    const TLimitRun run = RunUnderAddressLimit(64 * MB, [] { return 7; });
    const bool refused = run.End == TLimitEnd::Loose && run.What.find("arenas") != std::string::npos;
    _exit(arenas > 1 && refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
