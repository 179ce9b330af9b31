/*
 * Checks that a scoped handler receives the message boxes shown during its lifetime, and that a
 * nested one takes them over until its scope ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "duv/message_box.h"

namespace duv {
namespace {

TEST(MessageBoxTest, HandlerReceivesBoxesAndNestedHandlersRestore) {
  std::vector<MessageBoxRecord> outer, inner;
  {
    ScopedMessageBoxHandler outer_handler([&](const MessageBoxRecord& r) { outer.push_back(r); });
    ShowSimpleMessageBox(MessageBoxKind::kError, "--game_data_root was not provided.");
    {
      ScopedMessageBoxHandler inner_handler([&](const MessageBoxRecord& r) { inner.push_back(r); });
      ShowSimpleMessageBox(MessageBoxKind::kWarning, "inner");
    }
    ShowSimpleMessageBox(MessageBoxKind::kInformation, "outer again");
  }
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer[0].kind, MessageBoxKind::kError);
  // The number itself is pinned too, so reordering the enum would fail here.
  EXPECT_EQ(static_cast<uint32_t>(outer[0].kind), 2u);
  EXPECT_EQ(outer[0].text, "--game_data_root was not provided.");
  EXPECT_EQ(outer[1].text, "outer again");
  // The outer handler's two boxes and this single one show that no box reaches both.
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].text, "inner");
}

}  // namespace
}  // namespace duv
