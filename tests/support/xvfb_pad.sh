# Sourced by the test scripts that drive the pad's windows under Xvfb.

# vorn_need_tools TOOL...: exits 77 (skipped) when one of them is missing.
vorn_need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "skipping: $tool not installed"; exit 77; }
    done
}

# vorn_under_xvfb SCREEN SCRIPT ARGS...: runs the calling script again inside
# xvfb-run on a screen of SCREEN (WxHxD), once; inside it, Qt talks to that X server.
vorn_under_xvfb() {
    local screen=$1
    shift
    if [ -z "${VORN_PAD_UNDER_XVFB:-}" ]; then
        # The free display is looked for from a number of this process's own:
        # two scripts started together (ctest -j) would otherwise both take
        # the first free one, and one X server would not start.
        VORN_PAD_UNDER_XVFB=1 exec xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 $screen" bash "$@"
    fi
    export QT_QPA_PLATFORM=xcb
}

# vorn_start_pad_device DEVICE WORK: starts the pad device with its output in
# WORK/device.txt, adds its PID to the caller's pids and waits until it listens.
vorn_start_pad_device() {
    local device=$1 work=$2
    "$device" >"$work/device.txt" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -q ' ready on ' "$work/device.txt" && break; sleep 0.1; done
    grep -q ' ready on ' "$work/device.txt" || { echo "the pad device did not start"; cat "$work/device.txt"; exit 1; }
}
