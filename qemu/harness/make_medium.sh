#!/usr/bin/env bash
# Makes the medium the gadget's stick presents: a 1 MiB disk with an MBR and one FAT12
# partition from LBA 32 to the end, labelled PARVO, holding PARVO.TXT. The same file is
# written beside the image so that the guest can compare what it reads back.
#
#   make_medium.sh IMAGE TEXT_FILE
set -euo pipefail
image=${1:?usage: make_medium.sh IMAGE TEXT_FILE}
text=${2:?usage: make_medium.sh IMAGE TEXT_FILE}
for tool in mkfs.fat mcopy; do
    command -v "$tool" >/dev/null || PATH=$PATH:/sbin:/usr/sbin
    command -v "$tool" >/dev/null || {
        echo "make_medium: $tool is missing (scripts/setup.sh installs dosfstools and mtools)" >&2
        exit 2
    }
done

sectors=2048
start=32
size=$((sectors - start))

# Spans several clusters, so that a checksum sees more than one block of the volume.
{
    echo "Parvo test medium: this file must come through every restart of the stick unchanged."
    seq 1 6000
} >"$text.tmp"

part=$(mktemp "$image.part.XXXXXX")
trap 'rm -f "$part" "$image.tmp" "$text.tmp"' EXIT
rm -f "$part"
# The hidden-sector count is the partition's start, as a partitioning tool would set it;
# --invariant gives a fixed volume ID.
mkfs.fat -C -F 12 -n PARVO -h "$start" --invariant "$part" $((size / 2)) >/dev/null
MTOOLS_SKIP_CHECK=1 mcopy -i "$part" "$text.tmp" ::PARVO.TXT

le32() {
    local v=$1
    printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255))
}

head -c $((sectors * 512)) /dev/zero >"$image.tmp"
# The MBR: a disk signature, one partition entry (not bootable, CHS fields unused,
# type 01 = FAT12, start and length in sectors) and the boot signature.
{
    printf "$(le32 0x4f565250)\\x00\\x00"
    printf "\\x00\\xfe\\xff\\xff\\x01\\xfe\\xff\\xff$(le32 $start)$(le32 $size)"
} | dd of="$image.tmp" bs=1 seek=440 conv=notrunc status=none
printf '\x55\xaa' | dd of="$image.tmp" bs=1 seek=510 conv=notrunc status=none
dd if="$part" of="$image.tmp" bs=512 seek="$start" conv=notrunc status=none

mv "$text.tmp" "$text"
mv "$image.tmp" "$image"
