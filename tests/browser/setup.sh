# setup.sh - sourced by the browser tests' run.sh: the private network
# namespace they run in, and the browser driver (puppeteer-core, from
# package.json beside this file).  The caller defines skip (prints the
# reason and exits 77).

browser_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# netns: the command prefix that enters a private network namespace (as root
# or, without root, in a user namespace of its own); skips without one.
if [ "$(id -u)" = 0 ]; then
  netns=(unshare --net)
else
  netns=(unshare --user --map-root-user --net)
fi
"${netns[@]}" true 2>/dev/null || skip "no private network namespace (unshare --net failed)"

# puppeteer-core, once per lock file; several test runs may start at once.
(
  flock 9
  if [ ! -f "$browser_dir/node_modules/puppeteer-core/package.json" ] ||
     [ "$browser_dir/package-lock.json" -nt "$browser_dir/node_modules/.package-lock.json" ]; then
    (cd "$browser_dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
) 9>"$browser_dir/.npm-install.lock"
