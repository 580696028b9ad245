/* The sensor-list parsers over arbitrary BMC tool output. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Turns each visibility attribute in the two headers into default, whatever argument it was given. */
#define visibility(v) visibility("default")
#include <vornp/platform.h>
#include <vornp/vornplib.h>
#undef visibility

int get_sensor_info(int index, int *reading, int *t1, int *t2, int *t3);
int get_fan_speed(int index, int *percentage, int *rpm);
int get_psu_info(int psu, int *vin, int *vout, int *pin, int *pout, int *iin, int *iout);

static char root[] = "/tmp/vornp-fuzz-sensor-list-XXXXXX";
static char dir[128];
static char cache[256];

/* Order matters: rmdir only removes an empty directory, so the file goes first, then tmp, then the
   root. */
static void cleanup(void)
{
	remove(cache);
	rmdir(dir);
	rmdir(root);
}

static void setup(void)
{

	if (!mkdtemp(root))
		abort();
	snprintf(dir, sizeof(dir), "%s/tmp", root);
	mkdir(dir, 0700);
	snprintf(cache, sizeof(cache), "%s/tmp/vornp-sensor-list-cache.txt", root);
	vornp_path_root_set(root);
	atexit(cleanup);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vornp_thermal_info_t ti;
	int a, b, c, d, e, f, i;
	FILE *out;

	/* An empty cache path marks the first input; later inputs reuse the same root and overwrite
	   the file. */
	if (!cache[0])
		setup();
	out = fopen(cache, "wb");
	if (!out)
		abort();
	fwrite(data, 1, size, out);
	fclose(out);

	/* The loops run one index past each end (thermals 0 and 14, fans 0 and 7, supplies 0 and 3),
	   so range checks are exercised too. */
	for (i = 0; i <= 14; i++) {
		get_sensor_info(i, &a, &b, &c, &d);
		vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(i), &ti);
	}
	for (i = 0; i <= 7; i++)
		get_fan_speed(i, &a, &b);
	for (i = 0; i <= 3; i++)
		get_psu_info(i, &a, &b, &c, &d, &e, &f);
	return 0;
}
