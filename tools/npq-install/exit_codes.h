// Exit statuses of npq-install, shared by its commands.
#pragma once

namespace npqinstall {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotWritable = 3;

}  // namespace npqinstall
