#!/bin/bash
# Draws the dialogs' three images with ImageMagick. The files are kept in the repository; run
# this again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
font=DejaVu-Sans-Bold

# Banner of the PIN, label and confirm dialogs.
convert -size 440x60 gradient:'#1f4e79-#5b9bd5' \
  -fill white -font "$font" -pointsize 24 -annotate +20+40 'KvVelto' \
  -fill '#dce9f5' -pointsize 12 -annotate +150+38 'USB Security Token' \
  -fill none -stroke white -strokewidth 2 -draw 'roundrectangle 380,14 424,46 6,6' \
  -draw 'rectangle 366,24 380,36' \
  -type TrueColor BMP3:Logo_Long.bmp

# The token with a button being pressed.
convert -size 200x100 xc:white \
  -fill '#2f5597' -stroke '#1f3864' -strokewidth 2 -draw 'roundrectangle 40,30 150,70 10,10' \
  -fill '#bfbfbf' -draw 'rectangle 150,40 180,60' \
  -fill '#70ad47' -stroke '#385723' -draw 'circle 95,50 95,38' \
  -fill none -stroke '#70ad47' -strokewidth 3 -draw 'arc 70,25 120,75 200,340' \
  USBKey_Confirm.png

# The token with its fingerprint sensor.
convert -size 200x100 xc:white \
  -fill '#2f5597' -stroke '#1f3864' -strokewidth 2 -draw 'roundrectangle 40,30 150,70 10,10' \
  -fill '#bfbfbf' -draw 'rectangle 150,40 180,60' \
  -fill none -stroke white -strokewidth 2 \
  -draw 'ellipse 95,50 6,9 0,360' -draw 'ellipse 95,50 11,15 200,520' \
  -draw 'ellipse 95,50 16,20 210,510' \
  USBKey_Fingerprint_Confirm.gif
