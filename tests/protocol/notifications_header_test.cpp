// SPDX-License-Identifier: Apache-2.0
// The public notification names as a C99 client registers them: the same
// strings, in the same order, as the independent list of this suite, and the
// same ids the driver registered for itself at load.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "notification_names.h"
#include "notifications_c99.h"
#include "protocol/notifications.h"

namespace tavik {
namespace {

TEST(NotificationHeader, GivesTheNamesOfTheIndependentListInOrder) {
  const std::vector<std::string> expected = test::AllNotificationNames();
  ASSERT_EQ(static_cast<int>(expected.size()), c99_notification_rows());
  EXPECT_EQ(c99_notification_rows(), c99_notification_count_macro());
  for (int i = 0; i < c99_notification_rows(); ++i)
    EXPECT_STREQ(expected[i].c_str(), c99_notification_name(i)) << "row " << i;
  EXPECT_EQ(nullptr, c99_notification_name(c99_notification_rows()));
}

TEST(NotificationHeader, EachNameIsItsShortNameAndAFamilyInBothWidths) {
  EXPECT_EQ(0, c99_check_rows()) << "first bad row, counting from 1";
}

TEST(NotificationHeader, ClientRegistrationGivesDistinctIdsThatTheDriverPosts) {
  std::vector<uint32_t> ids(c99_notification_rows());
  EXPECT_EQ(c99_notification_rows(), c99_register_all(ids.data()));
  ASSERT_EQ(kNotificationCount, c99_notification_rows());
  for (int i = 0; i < kNotificationCount; ++i) EXPECT_EQ(NotificationId(i), ids[i]) << "row " << i;
}

}  // namespace
}  // namespace tavik
