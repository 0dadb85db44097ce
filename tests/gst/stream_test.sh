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
# client URL DEPAY [rtspsrc properties...]: receives 5 frames.
client() {
  local url=$1 depay=$2
  shift 2
  timeout 60 gst-launch-1.0 -q rtspsrc location="$url" latency=0 "$@" ! $depay ! \
    fakesink num-buffers=5
}

serve --camera 1 --spot 320,240,60,37
h264=$(grep '/camera1$' "$dir/urls")
raw=$(grep '/camera1/raw$' "$dir/urls")
case "$h264" in rtsp://127.0.0.1:*) ;; *) echo "not on loopback: $h264" >&2; exit 1 ;; esac
client "$h264" "rtph264depay ! avdec_h264"
client "$raw" "rtpgstdepay ! video/x-raw,format=GRAY16_LE,width=640,height=480"
# Two clients at once share the capture.
client "$h264" "rtph264depay ! avdec_h264" & first=$!
client "$h264" "rtph264depay ! avdec_h264"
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
