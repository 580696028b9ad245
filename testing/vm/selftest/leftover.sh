modprobe i2c-dev
