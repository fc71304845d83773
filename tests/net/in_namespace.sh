#!/bin/sh
# Runs a command in a network namespace of its own, with only loopback up. Root needs no user
# namespace for it; anyone else maps themselves to root in a new user namespace. A chroot or a
# container may refuse both: then it says so and exits 77, which CTest shows as a skipped test.
if command -v unshare >/dev/null 2>&1; then
    for flags in -n -rn; do
        if unshare $flags true 2>/dev/null; then
            exec unshare $flags sh -c 'ip link set lo up && exec "$@"' sh "$@"
        fi
    done
    echo "skipped: no network namespace can be made here (unshare -n and unshare -rn are both refused)" >&2
else
    echo "skipped: unshare is not installed (util-linux)" >&2
fi
exit 77
