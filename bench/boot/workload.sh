# The boot benchmark's workload in the demo guest (busybox sh), run by its init once the shell is
# up: parallel compute on every processor, process starts, disk writes. Each figure is printed on
# the serial console as "halcyon-bench: NAME SECONDS".
now() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.2f", to - from }'; }

cpus=$(grep -c '^processor' /proc/cpuinfo)
start=$(now)
i=0
while [ "$i" -lt "$cpus" ]; do
  (dd if=/dev/zero bs=1M count=200 2>/dev/null | md5sum >/dev/null) &
  i=$((i + 1))
done
wait
echo "halcyon-bench: compute $(since "$start")"

start=$(now)
i=0
while [ "$i" -lt 200 ]; do
  /bin/true
  i=$((i + 1))
done
echo "halcyon-bench: processes $(since "$start")"

# 256 MiB of random bytes to the disk past its one partition (the benchmark's own copy), flushed.
head -c 67108864 /dev/urandom >/run/chunk
start=$(now)
for block in 0 1 2 3; do
  dd if=/run/chunk of=/dev/vda bs=1M seek=$((1024 + 64 * block)) conv=notrunc,fsync 2>/dev/null
done
echo "halcyon-bench: disk $(since "$start")"
rm -f /run/chunk
echo "halcyon-bench: done"
