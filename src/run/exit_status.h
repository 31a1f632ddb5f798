// Exit statuses of the process.
#pragma once

constexpr int kExitOk = 0;       // a completed run or a help request
constexpr int kExitRefused = 2;  // a refusal, or a starting page not stored
