// Building and reading messages of the message library ("ours") beside the device SDK's
// factory with the same pack type ("base") and a plain copy of a frame of the same size
// ("memcpy"), in one run. The SDK's contents are its common object; ours are the modules'
// records and the key/value object.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <string.h>

#include <string>
#include <vector>

#include "raz/DozCommonObj.h"
#include "raz/DozMsgFactory.h"
#include "raz/DozMsgModule.h"
#include "raz/RazNetMsg.h"
#include "types/CommonObj.h"

namespace {

IDozMsgFactory* Ours() {
  static IDozMsgFactory* f = CreateMsgFactory();
  return f;
}
INetMsgFactory* Sdk() {
  static INetMsgFactory* f = RAZ_CreateNetMsgFactory();
  return f;
}

// The same keys in both objects: "k0".."kN-1", ints.
HCommonObj SdkObject(int keys) {
  HCommonObj h = nullptr;
  CreateCommonObj(&h);
  for (int i = 0; i < keys; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "k%d", i);
    AddKeyValue(h, key, DC_TYPE_INT, &i, 1);
  }
  return h;
}

CommonObj* OurObject(int keys) {
  CommonObj* obj = new CommonObj();
  for (int i = 0; i < keys; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "k%d", i);
    obj->AddKeyValue(key, DC_TYPE_INT, &i, 1);
  }
  return obj;
}

// ---- what is built for each kind: (ours, pack, content) and the SDK's (pack, object)

struct Kind {
  const char* command;
  const char* csn;
  long version;
  MsgPackType pack;
  int keys;  // of the SDK's object (and ours for version 16)
};

const Kind kKinds[] = {
    {"StatusFeedBackMsg", nullptr, 1, NETDATA_TYPE_RAZ_PROTOCOL, 1},
    {"StatusFeedBackMsg", nullptr, 1, NETDATA_TYPE_COMMON, 1},
    {"Data", nullptr, 16, NETDATA_TYPE_RAZ_PROTOCOL, 10},
    {"Data", nullptr, 16, NETDATA_TYPE_RAZ_PROTOCOL, 1000},
    {"Data", nullptr, 16, NETDATA_TYPE_COMMON, 10},
};

struct Ctx {
  explicit Ctx(const Kind& k) : kind(k), sdkObj(SdkObject(k.keys)) {
    fb.lStatus = 7;
    strcpy(fb.szErrDesc, "ok");
    if (k.version == 16) obj = OurObject(k.keys);
  }
  ~Ctx() {
    DestroyCommonObj(sdkObj);
    delete obj;
  }
  IDozMsg* Build() {
    IDozMsg* msg = nullptr;
    void* content = obj ? static_cast<void*>(obj) : &fb;
    Ours()->CreateFromContent(&msg, kind.version, "id", MSG_CATEGORY_STATUSFEEDBACK, kind.command,
                              kind.csn, content, nullptr, nullptr, kind.pack);
    return msg;
  }
  RAZ_INetMsg* BuildSdk() {
    RAZ_INetMsg* msg = nullptr;
    Sdk()->CreateFromContent(&msg, "id", MSG_CATEGORY_STATUSFEEDBACK, kind.command, nullptr,
                             sdkObj, nullptr, nullptr, kind.pack);
    return msg;
  }
  const Kind& kind;
  FeedBackMsg fb;
  CommonObj* obj = nullptr;
  HCommonObj sdkObj;
};

// XML frames are printed when first built: standard output goes to /dev/null meanwhile.
struct Quiet {
  Quiet() {
    fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      close(null);
    }
  }
  ~Quiet() {
    fflush(stdout);
    if (saved >= 0) {
      dup2(saved, 1);
      close(saved);
    }
  }
  int saved;
};

const Kind& KindOf(const benchmark::State& state) { return kKinds[state.range(0)]; }

void BuildOurs(benchmark::State& state) {
  Ctx ctx(KindOf(state));
  Quiet quiet;
  for (auto _ : state) {
    IDozMsg* msg = ctx.Build();
    benchmark::DoNotOptimize(msg->GetBuf());
    Ours()->DestoryMsg(&msg);
  }
}

void BuildBase(benchmark::State& state) {
  Ctx ctx(KindOf(state));
  for (auto _ : state) {
    RAZ_INetMsg* msg = ctx.BuildSdk();
    benchmark::DoNotOptimize(msg->GetBuf());
    Sdk()->DestoryMsg(&msg);
  }
}

std::string OurFrame(Ctx& ctx) {
  Quiet quiet;
  IDozMsg* msg = ctx.Build();
  std::string frame(msg->GetBuf(), static_cast<size_t>(msg->GetBufLen()));
  Ours()->DestoryMsg(&msg);
  return frame;
}

void BuildMemcpy(benchmark::State& state) {
  Ctx ctx(KindOf(state));
  std::string frame = OurFrame(ctx);
  for (auto _ : state) {
    std::vector<char> copy(frame.size());
    memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
  }
}

void ParseOurs(benchmark::State& state) {
  Ctx ctx(KindOf(state));
  std::string frame = OurFrame(ctx);
  for (auto _ : state) {
    IDozMsg* msg = nullptr;
    Ours()->CreateFromStream(&msg, frame.data(), static_cast<long>(frame.size()));
    void* content = nullptr;
    Ours()->GetMsgContent(msg, &content, nullptr, 0);
    benchmark::DoNotOptimize(content);
    Ours()->DestoryMsg(&msg);
  }
}

void ParseBase(benchmark::State& state) {
  Ctx ctx(KindOf(state));
  RAZ_INetMsg* built = ctx.BuildSdk();
  std::string frame(built->GetBuf(), static_cast<size_t>(built->GetBufLen()));
  Sdk()->DestoryMsg(&built);
  for (auto _ : state) {
    RAZ_INetMsg* msg = nullptr;
    Sdk()->CreateFromStream(&msg, frame.data(), static_cast<long>(frame.size()));
    void* content = nullptr;
    msg->GetMsgContent(&content);
    benchmark::DoNotOptimize(content);
    Sdk()->DestoryMsg(&msg);
  }
}

void Kinds(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(sizeof(kKinds) / sizeof(kKinds[0])); ++i) b->Arg(i);
}

}  // namespace

// Arg: 0 binary feedback, 1 XML feedback, 2 field list of 10 keys, 3 field list of 1,000 keys,
// 4 object of 10 keys as DC XML (the SDK: its common object as XML).
BENCHMARK(BuildOurs)->Name("Build/ours")->Apply(Kinds);
BENCHMARK(BuildBase)->Name("Build/base")->Apply(Kinds);
BENCHMARK(BuildMemcpy)->Name("Build/memcpy")->Apply(Kinds);
BENCHMARK(ParseOurs)->Name("Parse/ours")->Apply(Kinds);
BENCHMARK(ParseBase)->Name("Parse/base")->Apply(Kinds);
BENCHMARK(BuildMemcpy)->Name("Parse/memcpy")->Apply(Kinds);
BENCHMARK_MAIN();
