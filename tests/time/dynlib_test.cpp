// Shared library loader, against a plug-in built beside the test.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "ZuTestSupport.h"
#include "os/ZuDynLib.h"

namespace {

// Drives the shared library loader through its class and then through the handle functions, with a
// plug-in that exports one function and one variable. Whether the plug-in is open is asked of the
// dynamic linker itself, so the loader's own return values are not the only evidence. Failure
// texts are captured from standard output and compared byte for byte.
const char kPlugin[] = ZU_TEST_PLUGIN;

// RTLD_NOLOAD yields a handle only for a library that is already open, but it also adds a
// reference. The dlclose gives that back; without it the probe itself would keep the plug-in
// loaded.
bool PluginIsLoaded() {
  void* h = dlopen(kPlugin, RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

typedef int (*AnswerFn)();

TEST(DynLib, LoadLookUpAndFree) {
  ZUDynLoadShdLib lib;
  EXPECT_FALSE(lib.Free());  // nothing held
  ASSERT_TRUE(lib.Load(kPlugin));
  EXPECT_TRUE(PluginIsLoaded());
  AnswerFn answer = reinterpret_cast<AnswerFn>(lib.GetProc("ZuTestPluginAnswer"));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(42, answer());
  // A data symbol yields the variable's address, so the value is read through the pointer.
  int* value = static_cast<int*>(lib.GetProc("ZuTestPluginValue"));
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(7, *value);
  EXPECT_TRUE(lib.Free());
  EXPECT_FALSE(PluginIsLoaded());
  EXPECT_FALSE(lib.Free());
  // After Free the lookup must answer null and not go through the closed handle.
  EXPECT_EQ(nullptr, lib.GetProc("ZuTestPluginAnswer"));
}

TEST(DynLib, FailuresPrintTheLoaderText) {
  zu::test::StreamCapture out(1);
  ZUDynLoadShdLib lib;
  const std::string missing = "/nonexistent/libzu_missing_plugin.so";
  out.Start();
  EXPECT_FALSE(lib.Load(missing.c_str()));
  std::string text = out.Stop();
  // Two lines are expected: the dynamic linker's text with a space before its newline, then the
  // loader's own message in GBK bytes.
  const std::string failed = zu::test::Gbk(u8"动态库 ") + missing +
                             zu::test::Gbk(u8" 加载失败，如果不是你要用的库，请忽略。\n");
  EXPECT_EQ(missing + ": cannot open shared object file: No such file or directory \n" + failed,
            text)
      << zu::test::ToHex(text);

  ASSERT_TRUE(lib.Load(kPlugin));
  out.Start();
  EXPECT_EQ(nullptr, lib.GetProc("ZuTestPluginNoSuchSymbol"));
  text = out.Stop();
  EXPECT_EQ(std::string(kPlugin) + ": undefined symbol: ZuTestPluginNoSuchSymbol \n", text);
  // A failed lookup does not spoil the next one.
  EXPECT_NE(nullptr, lib.GetProc("ZuTestPluginAnswer"));
}

TEST(DynLib, NoLibraryHeldFindsNothing) {
  ZUDynLoadShdLib lib;
  zu::test::StreamCapture out(1);
  out.Start();
  // Not the main program, not the process's other libraries.
  EXPECT_FALSE(lib.Load(nullptr));
  // In glibc a null handle given to dlsym is RTLD_DEFAULT, which would find malloc; the loader has
  // to stop before that call.
  EXPECT_EQ(nullptr, lib.GetProc("zuDynLibLoaderCreate"));
  EXPECT_EQ(nullptr, lib.GetProc("malloc"));
  EXPECT_EQ(nullptr, lib.GetProc(nullptr));
  EXPECT_EQ("", out.Stop());
  EXPECT_FALSE(lib.Free());
}

TEST(DynLib, DestroyHonoursAutoFree) {
  HDYNLOADER h = zuDynLibLoaderCreate();
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(zuDynLibLoaderLoad(h, kPlugin));
  // Nothing was freed by hand: with auto-free untouched, destroying the loader closes the library.
  zuDynLibLoaderDestory(h);
  EXPECT_FALSE(PluginIsLoaded());

  h = zuDynLibLoaderCreate();
  ASSERT_TRUE(zuDynLibLoaderLoad(h, kPlugin));
  zuDynLibLoaderSetAutoFree(h, false);
  zuDynLibLoaderDestory(h);
  EXPECT_TRUE(PluginIsLoaded());  // auto-free off leaves the library open
}

TEST(DynLib, FunctionInterface) {
  HDYNLOADER h = zuDynLibLoaderCreate();
  ASSERT_TRUE(zuDynLibLoaderLoad(h, kPlugin));
  AnswerFn answer = reinterpret_cast<AnswerFn>(zuDynLibLoaderGetProc(h, "ZuTestPluginAnswer"));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(42, answer());
  EXPECT_TRUE(zuDynLibLoaderFree(h));
  EXPECT_FALSE(zuDynLibLoaderFree(h));
  zuDynLibLoaderDestory(h);

  // Null handles.
  EXPECT_FALSE(zuDynLibLoaderLoad(nullptr, kPlugin));
  EXPECT_FALSE(zuDynLibLoaderFree(nullptr));
  EXPECT_EQ(nullptr, zuDynLibLoaderGetProc(nullptr, "ZuTestPluginAnswer"));
  // This call and the next return nothing; the check is that they come back from a null handle.
  zuDynLibLoaderSetAutoFree(nullptr, false);
  zuDynLibLoaderDestory(nullptr);
  EXPECT_FALSE(PluginIsLoaded());
}

}  // namespace
