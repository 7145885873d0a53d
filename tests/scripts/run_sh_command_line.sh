#!/usr/bin/env bash
# The xfreerdp command line that scripts/run.sh builds: certificate checks are
# skipped for the bundled loopback peer only, never for a real terminal server.
set -euo pipefail
RUN="$(dirname "$0")/../../scripts/run.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

server=$(bash "$RUN" --print-command --server ts.example.com -- /u:ann)
echo "$server"
grep -qx '/v:ts.example.com' <<<"$server" || fail "--server: no /v:ts.example.com"
grep -qx '/u:ann' <<<"$server" || fail "--server: the extra argument is missing"
if grep -q '^/cert:ignore' <<<"$server"; then fail "--server skips the certificate checks"; fi

tofu=$(bash "$RUN" --print-command --server ts.example.com:3390 -- /cert:tofu)
grep -qx '/cert:tofu' <<<"$tofu" || fail "--server: the user's /cert:tofu is missing"
if grep -q '^/cert:ignore' <<<"$tofu"; then fail "--server with /cert:tofu skips the checks"; fi

loopback=$(bash "$RUN" --print-command --port 4489)
echo "$loopback"
grep -qx '/v:127.0.0.1:4489' <<<"$loopback" || fail "loopback: no /v:127.0.0.1:4489"
grep -qx '/cert:ignore' <<<"$loopback" || fail "loopback: the bundled peer's certificate is not skipped"
# FreeRDP 3 asks for credentials even against the peer without NLA: a
# throwaway password for the loopback only, none for a real server; FreeRDP 2
# gets none.
fr3=$(bash "$RUN" --print-command --client xfreerdp3 --port 4489)
[ "$(head -n1 <<<"$fr3")" = xfreerdp3 ] || fail "--client xfreerdp3: another client"
grep -qx '/sec:tls' <<<"$fr3" && grep -qx '/u:vornts' <<<"$fr3" && grep -Eqx '/p:[0-9a-f]{24}' <<<"$fr3" ||
  fail "xfreerdp3 on the loopback: no /sec:tls /u: /p:"
[ "$(bash "$RUN" --print-command --client xfreerdp3 --port 4489 | grep '^/p:')" != "$(grep '^/p:' <<<"$fr3")" ] ||
  fail "the loopback password is the same in two runs"
if bash "$RUN" --print-command --client wlfreerdp3 --server ts.example.com | grep -q '^/p:'; then
  fail "a real server got our throwaway password"
fi
if bash "$RUN" --print-command --client xfreerdp --port 4489 | grep -Eq '^/(p|u|sec):'; then
  fail "xfreerdp got FreeRDP 3's credentials"
fi
status=0; bash "$RUN" --print-command --client rdesktop >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "an unknown --client gave $status, not 2"
echo "ok"
