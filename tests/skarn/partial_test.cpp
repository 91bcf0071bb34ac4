// A backend library that lacks one of the four exports.

#include <gtest/gtest.h>

#include <string>

#include "SkarnTestUtil.h"
#include "database/ZuMultiPlateVdo.h"

using zu::test::StreamCapture;

namespace {

TEST(PartialBackendTest, MissingExportIsReportedOnEveryRequest) {
  HVDOCon con = OpenVdoConnection(VdoDbOracle, "srv", "db", "u", "p");
  ASSERT_NE(con, nullptr);
  StreamCapture out;
  for (int round = 0; round < 2; ++round) {
    out.Start();
    EXPECT_EQ(VdoCreateSet(VdoDbOracle), nullptr);
    std::string text = out.Stop();
    // The loader's own line comes first; ours ends the output.
    const std::string ours = "GetProc failed:VdoCreateSet\n";
    ASSERT_GE(text.size(), ours.size()) << text;
    EXPECT_EQ(text.substr(text.size() - ours.size()), ours) << text;
  }
  CVdoRW rw;
  out.Start();
  EXPECT_FALSE(rw.CreateVdoSet(con, "t"));
  out.Stop();
  EXPECT_EQ(rw.m_hVdoSet, nullptr);
  EXPECT_EQ(rw.Query("", ""), -1);
  CloseVdoConnection(con);
}

}  // namespace
