/* SPDX-License-Identifier: Apache-2.0 */
// The web panel's files (web/), built into the program (web_assets.cpp is
// generated from them by embed_web_assets.cmake at build time).
#pragma once

#include <cstddef>

namespace tavik::sim {

struct WebAsset {
  const char* path;          // "/panel.js"
  const char* content_type;  // "text/javascript; charset=utf-8"
  const unsigned char* data;
  size_t size;
};

// The file served at `path`, or null.
const WebAsset* FindWebAsset(const char* path);

}  // namespace tavik::sim
