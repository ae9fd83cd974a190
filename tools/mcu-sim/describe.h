/* SPDX-License-Identifier: Apache-2.0 */
// The simulator's trace describes messages with the words the driver's
// wire trace uses too (src/wire).
#pragma once

#include "wire/describe.h"

namespace tavik::sim {

using wire::DescribeHostMessage;
using wire::DescribeMcuMessage;
using wire::KeyCode;
using wire::KeyName;

}  // namespace tavik::sim
