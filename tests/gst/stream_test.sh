#!/usr/bin/env bash
# kalvex stream on loopback: a client receives frames from both mounts of a
# camera; bound off loopback the server refuses clients without its
# credentials, or with wrong ones, and serves those with them.
#   stream_test.sh KALVEX_PROGRAM DIR
set -euo pipefail
kalvex=$1
dir=$2
mkdir -p "$dir"
command -v gst-launch-1.0 >/dev/null || { echo "missing: gst-launch-1.0" >&2; exit 1; }
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT

# Starts the server with its arguments; waits for its addresses in $dir/urls.
serve() {
  rm -f "$dir/urls"
  "$kalvex" stream --sim --port 0 --seconds 120 "$@" >"$dir/urls" 2>"$dir/server.err" &
  server=$!
  for _ in $(seq 1 300); do
    grep -q '/raw$' "$dir/urls" 2>/dev/null && return 0
    kill -0 "$server" 2>/dev/null || { cat "$dir/server.err" >&2; exit 1; }
    sleep 0.1
  done
  echo "the server printed no addresses" >&2
  exit 1
}
stop() { kill "$server"; wait "$server" || true; server=; }
# client URL DEPAY [rtspsrc properties...]: receives $frames frames (5). Over
# TCP, so that a datagram dropped on a loaded machine cannot starve the
# decoder. It succeeds once its frames are in (the pipeline's EOS): the server
# may close the connection before the client's closing PAUSE, which
# gst-launch reports as an error after the frames came.
client() {
  local url=$1 depay=$2 out
  shift 2
  out=$(timeout 60 gst-launch-1.0 rtspsrc location="$url" latency=0 protocols=tcp "$@" ! $depay ! \
    fakesink num-buffers="${frames:-5}" 2>&1) || true
  grep -q 'Got EOS from element "pipeline0"' <<<"$out" && return 0
  printf '%s\n' "$out" >&2
  return 1
}

serve --camera 1 --spot 320,240,60,37
h264=$(grep '/camera1$' "$dir/urls")
raw=$(grep '/camera1/raw$' "$dir/urls")
case "$h264" in rtsp://127.0.0.1:*) ;; *) echo "not on loopback: $h264" >&2; exit 1 ;; esac
client "$h264" "rtph264depay ! avdec_h264"
client "$raw" "rtpgstdepay ! video/x-raw,format=GRAY16_LE,width=640,height=480"
# Two clients at once share the capture; the second stays on after the first
# has left, so the capture outlives a client that goes.
client "$h264" "rtph264depay ! avdec_h264" & first=$!
frames=40 client "$h264" "rtph264depay ! avdec_h264"
wait $first
stop

serve --listen 0.0.0.0
password=$(sed -n 's/^user kalvex  password \([0-9a-f]*\) .*/\1/p' "$dir/urls")
[ ${#password} -eq 24 ] || { echo "no credentials printed" >&2; cat "$dir/urls" >&2; exit 1; }
port=$(sed -n 's|^rtsp://kalvex:[0-9a-f]*@0.0.0.0:\([0-9]*\)/camera0$|\1|p' "$dir/urls")
url=rtsp://127.0.0.1:$port/camera0
if client "$url" "rtph264depay ! avdec_h264" 2>"$dir/anonymous.err"; then
  echo "served without credentials" >&2; exit 1
fi
if client "$url" "rtph264depay ! avdec_h264" user-id=kalvex user-pw=wrong 2>"$dir/wrong.err"; then
  echo "served with a wrong password" >&2; exit 1
fi
grep -qi "unauthorized\|not authorized\|401" "$dir/anonymous.err" "$dir/wrong.err" || {
  echo "refused, but not for the credentials:" >&2; cat "$dir/anonymous.err" "$dir/wrong.err" >&2; exit 1; }
client "$url" "rtph264depay ! avdec_h264" user-id=kalvex user-pw="$password"
stop
echo ok
