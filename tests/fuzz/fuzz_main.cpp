// SPDX-License-Identifier: MIT
// libFuzzer supplies main(); this file only gives the fuzz program a source of its own.
