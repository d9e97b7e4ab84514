#include "agent/WorkerThread.h"
#include "common/WineSupport.h"
#include "winutil/UniqueHandle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

// The agent's workers wait far longer than they work: a worker's thread ends
// once it has nothing to do, and the next job gets a thread again, in order.
TEST(WorkerThread, AWorkerHoldsAThreadOnlyWhileItHasWork)
{
    TWorkerThread worker;
    std::vector<std::string> ran;
    std::vector<std::string> ends;
    UniqueKernelHandle firstThread;
    worker.Post([&] { firstThread.reset(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId())); },
                [&](const std::string& failure) { ends.push_back("first:" + failure); });
    ASSERT_TRUE(PumpUntil([&] { return worker.Idle(); }));
    ASSERT_TRUE(firstThread);
    EXPECT_EQ(WaitForSingleObject(firstThread.get(), 10000), WAIT_OBJECT_0) << "the idle worker's thread has ended";

    for (const char* name : {"second", "third"})
        worker.Post([&ran, name] { ran.push_back(name); }, [&ends, name](const std::string&) { ends.push_back(name); });
    worker.Post([] { throw std::runtime_error("the job's own failure"); },
                [&](const std::string& failure) { ends.push_back("fourth:" + failure); });
    ASSERT_TRUE(PumpUntil([&] { return worker.Idle(); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "third"}));
    EXPECT_EQ(ends, (std::vector<std::string>{"first:", "second", "third", "fourth:the job's own failure"}));
}
