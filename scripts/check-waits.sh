#!/usr/bin/env bash
# Waits in the user interface are owner-bound coroutines (future_coroutine.h,
# app::coro): a hand-made promise, a continuation without an owner or a
# watcher-bound callback runs after the object it serves has gone, or leaves
# its caller waiting for ever. Prints every such place and fails when there is
# one. The coroutine header is the one place that makes promises and
# continuations; tests drive futures by hand and are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

found=$(grep -rnE 'QPromise|\.then\(|model_async|FutureTask|QFutureWatcher|future_watch\.h' ui \
          --include='*.h' --include='*.cpp' --exclude-dir=tests |
        grep -vE '^ui/([a-z_]+/)*future_coroutine\.h:' || true)
if [ -n "$found" ]; then
  printf '%s\n' "$found" >&2
  echo "$(printf '%s\n' "$found" | wc -l) place(s): wait with an owner-bound coroutine instead (see future_coroutine.h)" >&2
  exit 1
fi
