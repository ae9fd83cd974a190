/* SPDX-License-Identifier: Apache-2.0 */
// Visibility of the platform layer's symbols: libtavik_platform.so exports its C
// API and the C++ interface that libtavik.so is built against, nothing else.
#pragma once

#if defined(_WIN32)
#if defined(TAVIK_PLATFORM_BUILDING)
#define TAVIK_PLATFORM_EXPORT __declspec(dllexport)
#else
#define TAVIK_PLATFORM_EXPORT __declspec(dllimport)
#endif
#else
#define TAVIK_PLATFORM_EXPORT __attribute__((visibility("default")))
#endif
