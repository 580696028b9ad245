/* Questone 2A BMC data: the output of "ipmitool fru" and "ipmitool sensor
 * list" kept in cache files, rebuilt when stale, and parsed per call. */
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform_lib.h"

/* Turns the text printed by ipmitool into sensor readings and device records. create_cache writes
   the files and is_cache_exist judges their age; the readers call neither, so a caller has to
   refresh the caches first. Sensor functions load and search the text on each call, while the FRU
   functions parse once and then answer from static records. Each parser works on its own heap
   copy, cuts it up in place and frees it. */
#define READ_CACHE_TRIES 10
/* Ten tries with this pause wait at most about 50 ms for a file to appear. */
#define READ_CACHE_PAUSE_US 5000
/* The speed counted as 100 percent, for chassis and PSU fans alike. */
#define FAN_FULL_SPEED_RPM 29700
/* Enough to reach the third upper threshold, which is field 10. */
#define MAX_FIELDS 10

/* The index is the thermal number, so entry 0 is empty. The names are compared exactly with the
   first field of a sensor line. */
const char *const qs2a_temp_sensor_names[NUM_THERMAL + 1] = {
	NULL,		   "Base_Temp_U5",    "Base_Temp_U7",
	"CPU_Temp",	   "Switch_Temp_U31", "Switch_Temp_U30",
	"Switch_Temp_U28", "Switch_Temp_U29", "Switch_U21_Temp",
	"Switch_U33_Temp", "PSUL_Temp1",      "PSUL_Temp2",
	"PSUR_Temp1",	   "PSUR_Temp2",
};

/* Same numbering as the rows of f_info: four chassis fans, then one fan per PSU. */
static const char *const fan_sensor_names[NUM_FAN + 1] = {
	NULL,	     "Fan1_Rear", "Fan2_Rear", "Fan3_Rear",
	"Fan4_Rear", "PSUL_Fan",  "PSUR_Fan",
};

/* Input voltage, input current, input power, output voltage, output
 * current, output power. */
static const char *const psu_sensor_names[NUM_PSU + 1][6] = {
	[1] = { "PSUL_VIn", "PSUL_CIn", "PSUL_PIn", "PSUL_VOut", "PSUL_COut",
		"PSUL_POut" },
	[2] = { "PSUR_VIn", "PSUR_CIn", "PSUR_PIn", "PSUR_VOut", "PSUR_COut",
		"PSUR_POut" },
};

/* Both texts must keep the size FRU_TEXT_SIZE, since store_value writes up to that many bytes. The
   airflow is filled for fans only. */
struct fru_record {
	char serial[FRU_TEXT_SIZE];
	char part[FRU_TEXT_SIZE];
	int airflow;
};

/* Record 0 belongs to no device; its part text becomes "parsed" after a successful parse. The
   other records start with empty texts and unknown airflow. */
static struct fru_record fan_fru[NUM_FAN_FRU] = {
	[0] = { "unknown", "unknown", AIRFLOW_UNKNOWN },
};
static struct fru_record psu_fru[NUM_PSU_FRU] = {
	[0] = { "unknown", "unknown", AIRFLOW_UNKNOWN },
};

/* ---- text helpers ----------------------------------------------------- */

char *trim(char *text)
{
	char *end;

	if (!text)
		return NULL;
	/* The cast matters because isspace is undefined for negative char values. */
	while (isspace((unsigned char)*text))
		text++;
	end = text + strlen(text);
	while (end > text && isspace((unsigned char)end[-1]))
		*--end = '\0';
	/* Points into the caller's buffer, so it must not be freed in place of the original pointer. */
	return text;
}

/* Strips only spaces, while trim strips all white space. The source is left unchanged unless the
   buffers overlap, which memmove permits; dst needs room for the stripped text and its terminator. */
void array_trim(const char *src, char *dst)
{
	const char *end;

	if (!src || !dst)
		return;
	while (*src == ' ')
		src++;
	end = src + strlen(src);
	while (end > src && end[-1] == ' ')
		end--;
	memmove(dst, src, (size_t)(end - src));
	dst[end - src] = '\0';
}

/* Splits a sensor-list line at '|' in place; fields are trimmed. */
static int split_fields(char *line, char **fields, int max)
{
	int n = 0;
	char *next;

	/* An empty field still counts, so field positions stay fixed. Once max fields are filled, the
	   rest of the line is dropped. */
	while (line && n < max) {
		next = strchr(line, '|');
		if (next)
			*next++ = '\0';
		fields[n++] = trim(line);
		line = next;
	}
	return n;
}

/* A decimal text in thousandths, truncated; 0 for "na" and anything
 * without digits. Returns 1 when the text held a number. */
static int parse_milli(const char *text, long long *milli)
{
	/* "-12.3456" gives whole 12 and frac 300 + 40 + 5; the fourth decimal is dropped and the
	   result is -12345. */
	long long whole = 0, frac = 0;
	int neg = 0, digits = 0, scale = 1000;

	*milli = 0;
	if (!text)
		return 0;
	if (*text == '-' || *text == '+')
		neg = *text++ == '-';
	/* Digits stop being added once whole reaches 1000000000, which keeps the later multiplication
	   by 1000 within range. Such a value is far beyond what clamp_int lets through anyway. */
	for (; isdigit((unsigned char)*text); text++, digits++)
		if (whole < 1000000000LL)
			whole = whole * 10 + (*text - '0');
	if (*text == '.') {
		for (text++; isdigit((unsigned char)*text); text++, digits++) {
			if (scale > 1) {
				scale /= 10;
				frac += (*text - '0') * scale;
			}
		}
	}
	/* A lone sign or point is no number. Text after the digits is ignored. */
	if (!digits)
		return 0;
	*milli = (whole * 1000 + frac) * (neg ? -1 : 1);
	return 1;
}

/* In thousandths, the largest value that fits is 2147483.647; larger ones stick at the limit
   instead of wrapping. */
static int clamp_int(long long v)
{
	if (v > INT32_MAX)
		return INT32_MAX;
	if (v < INT32_MIN)
		return INT32_MIN;
	return (int)v;
}

/* Walks the lines of a text in place. */
static char *next_line(char **pos)
{
	char *line = *pos, *nl;

	/* An empty line in the middle starts with a newline, not a terminator, so it is returned as ""
	   and does not end the walk. */
	if (!line || !*line)
		return NULL;
	nl = strchr(line, '\n');
	if (nl) {
		*nl = '\0';
		*pos = nl + 1;
	} else {
		*pos = line + strlen(line);
	}
	return line;
}

/* ---- cache files --------------------------------------------------------- */

static const char *resolved(const char *path, char *buf, int size)
{
	return vornp_path_resolve(path, buf, size);
}

/* Returns 1 when the caches count as fresh and -1 in the other cases, never 0, so callers must
   compare with the sign or value and not test for zero. */
int is_cache_exist(void)
{
	char interval_path[4096], sdr_path[4096], fru_path[4096];
	struct stat sdr, fru;
	FILE *f;
	int interval;
	time_t now;

	if (!resolved(INTERVAL_FILE, interval_path, sizeof(interval_path)) ||
	    !resolved(SENSOR_LIST_CACHE, sdr_path, sizeof(sdr_path)) ||
	    !resolved(FRU_CACHE, fru_path, sizeof(fru_path)))
		return -1;
	if (access(interval_path, F_OK) != 0)
		return -1;
	f = fopen(interval_path, "r");
	if (!f) {
		/* Counted as stale: the caller rebuilds the caches, and the
		 * process hosting the library goes on. */
		perror("Error while opening the file.\n");
		return -1;
	}
	/* The file holds one decimal number, compared below with file ages in seconds. */
	if (fscanf(f, "%d", &interval) != 1) {
		fclose(f);
		return -1;
	}
	fclose(f);

	/* Ends quietly only when both files are missing; with just one missing, the stat calls below
	   report it. */
	if (access(sdr_path, F_OK) != 0 && access(fru_path, F_OK) != 0)
		return -1;
	if (stat(sdr_path, &sdr) != 0) {
		puts("stat() sdr_cache failed");
		return -1;
	}
	if (stat(fru_path, &fru) != 0) {
		puts("stat() fru_cache failed");
		return -1;
	}
	now = time(NULL);
	/* One file within the interval is enough: with an interval of 60, ages of 90 and 30 seconds
	   still give 1. */
	if (now - sdr.st_mtime <= interval)
		return 1;
	if (now - fru.st_mtime <= interval)
		return 1;
	return -1;
}

/* The tool writes to a temporary file that is moved into place afterwards, so readers do not meet
   a half-written cache. Between rm and mv the file is absent, which is the gap read_tmp_cache
   waits out. */
static void run_cache_command(const char *tool_args, const char *tmp,
			      const char *txt)
{
	char tmp_path[1024], txt_path[1024], cmd[8192];

	if (!resolved(tmp, tmp_path, sizeof(tmp_path)) ||
	    !resolved(txt, txt_path, sizeof(txt_path)))
		return;
	snprintf(cmd, sizeof(cmd),
		 "ipmitool %s > %s; sync; rm -f %s; mv %s %s", tool_args,
		 tmp_path, txt_path, tmp_path, txt_path);
	vornp_shell_run(cmd);
}

/* Runs both commands one after the other and returns 1 whatever they do. */
int create_cache(void)
{
	run_cache_command("fru", FRU_CACHE_TMP, FRU_CACHE);
	run_cache_command("sensor list", SENSOR_LIST_CACHE_TMP,
			  SENSOR_LIST_CACHE);
	return 1;
}

/* The caller frees the result. A file that cannot be opened gives an empty string, not NULL, so
   parsers simply find no lines. */
char *read_tmp_cache(const char *cmd, const char *path)
{
	char real[4096];
	FILE *f = NULL;
	char *text;
	size_t len = 0, cap = 4096, got;
	int tries;

	if (path && resolved(path, real, sizeof(real))) {
		/* A rebuild removes the file for a moment. */
		for (tries = 0; tries < READ_CACHE_TRIES; tries++) {
			f = fopen(real, "r");
			if (f)
				break;
			usleep(READ_CACHE_PAUSE_US);
		}
	}
	/* The extra byte is for the terminator and is not part of cap. */
	text = kro_malloc(cap + 1);
	if (f) {
		while ((got = fread(text + len, 1, cap - len, f)) > 0) {
			len += got;
			/* The buffer must grow as soon as it is full; otherwise the next fread would ask for 0
			   bytes, return 0 and end the loop early. */
			if (len == cap) {
				cap *= 2;
				text = kro_realloc(text, cap + 1);
			}
		}
		fclose(f);
	}
	text[len] = '\0';
	return text;
}

/* The text of a cache, from its shared-memory copy when those are kept. */
static char *cache_text(const char *shm_path, const char *sem_path,
			const char *file)
{
	char *text = NULL;
	int length;

	/* Both branches return heap text that the caller frees; only the shared-memory branch can
	   return NULL. */
	if (is_shm_mem_ready()) {
		if (open_file(shm_path, sem_path, &text, &length) < 0) {
			puts("Failed - Failed to obtain system information");
			return NULL;
		}
		return text;
	}
	return read_tmp_cache(NULL, file);
}

/* The two names must match those update_shm_mem fills for the same file. */
static char *sensor_list_text(void)
{
	return cache_text("/vornp-sensor-list-cache-shared",
			  "/vornp-sensor-list-cache-sem", SENSOR_LIST_CACHE);
}

static char *fru_text(void)
{
	return cache_text("/vornp-fru-cache-shared", "/vornp-fru-cache-sem",
			  FRU_CACHE);
}

/* ---- sensor list ------------------------------------------------------- */

/* The fields of the first line whose name field is exactly name. */
static int find_sensor(char *text, const char *name, char **fields)
{
	char *pos = text, *line;
	int n;

	/* The walk overwrites newlines and separators, so a text can be searched only once. The
	   returned fields point into it and are valid until it is freed. */
	while ((line = next_line(&pos)) != NULL) {
		n = split_fields(line, fields, MAX_FIELDS);
		if (n > 0 && strcmp(fields[0], name) == 0)
			return n;
	}
	return 0;
}

static int field_milli(char **fields, int n, int index, long long *milli)
{
	/* The index counts from 1. A line that is too short counts as no reading and leaves *milli
	   alone. */
	if (index > n)
		return 0;
	return parse_milli(fields[index - 1], milli);
}

int qs2a_sensor_reading(const char *name, int *reading, int *t1, int *t2,
			int *t3)
{
	char *text, *fields[MAX_FIELDS];
	long long v = 0;
	int n, rv = -1;

	*reading = *t1 = *t2 = *t3 = 0;
	text = sensor_list_text();
	if (!text)
		return -1;
	/* A line such as "CPU_Temp | 45.000 | degrees C | ok | na | na | na | 90.000 | 95.000 |
	   100.000" gives reading 45000 and thresholds 90000, 95000 and 100000. */
	n = find_sensor(text, name, fields);
	if (n > 0) {
		if (field_milli(fields, n, 2, &v)) {
			*reading = clamp_int(v);
			/* Only the reading decides the result; thresholds are still taken when the reading is
			   "na". */
			rv = 0;
		}
		/* upper non-critical, critical and non-recoverable */
		if (field_milli(fields, n, 8, &v))
			*t1 = clamp_int(v);
		if (field_milli(fields, n, 9, &v))
			*t2 = clamp_int(v);
		if (field_milli(fields, n, 10, &v))
			*t3 = clamp_int(v);
	}
	kro_free(text);
	return rv;
}

/* A valid index returns 0 even when the BMC gave no value, with the reading left at 0. To tell
   that from a real zero, call qs2a_sensor_reading, which then returns -1. */
int get_sensor_info(int index, int *reading, int *t1, int *t2, int *t3)
{
	if (!reading || !t1 || !t2 || !t3) {
		printf("%s null pointer!\n", __func__);
		return -1;
	}
	if (index < 1 || index > NUM_THERMAL) {
		*reading = *t1 = *t2 = *t3 = 0;
		return -1;
	}
	qs2a_sensor_reading(qs2a_temp_sensor_names[index], reading, t1, t2,
			    t3);
	return 0;
}

/* 14850 RPM is parsed as 14850000, giving rpm 14850 and 14850000 * 100 / 29700000 = 50 percent. A
   fan faster than the full-speed constant reports more than 100. */
int get_fan_speed(int index, int *percentage, int *rpm)
{
	char *text, *fields[MAX_FIELDS];
	long long milli;
	int n, rv = -1;

	if (!percentage || !rpm) {
		printf("%s null pointer!\n", __func__);
		return -1;
	}
	*percentage = *rpm = 0;
	if (index < 1 || index > NUM_FAN)
		return -1;
	text = sensor_list_text();
	if (!text)
		return -1;
	n = find_sensor(text, fan_sensor_names[index], fields);
	/* No line, like "na", is no reading. */
	if (n > 0 && field_milli(fields, n, 2, &milli)) {
		*rpm = clamp_int(milli / 1000);
		*percentage = clamp_int(milli * 100 / (FAN_FULL_SPEED_RPM * 1000LL));
		rv = 0;
	}
	kro_free(text);
	return rv;
}

/* Returns 0 once the sensor text is loaded; a value whose line is missing or "na" stays 0. */
int get_psu_info(int psu, int *vin, int *vout, int *pin, int *pout, int *iin,
		 int *iout)
{
	/* Same order as psu_sensor_names. */
	int *out[6] = { vin, iin, pin, vout, iout, pout };
	char *text, *copy, *fields[MAX_FIELDS];
	long long milli;
	int i, n;

	for (i = 0; i < 6; i++) {
		if (!out[i]) {
			printf("%s null pointer!\n", __func__);
			return -1;
		}
		*out[i] = 0;
	}
	if (psu < 1 || psu > NUM_PSU)
		return -1;
	text = sensor_list_text();
	if (!text)
		return -1;
	/* Each reading is looked up by its own name, wherever its line is. */
	copy = kro_malloc(strlen(text) + 1);
	for (i = 0; i < 6; i++) {
		/* find_sensor cuts up what it searches, so each name needs a fresh copy. */
		strcpy(copy, text);
		n = find_sensor(copy, psu_sensor_names[psu][i], fields);
		if (n > 0 && field_milli(fields, n, 2, &milli))
			*out[i] = clamp_int(milli);
	}
	kro_free(copy);
	kro_free(text);
	return 0;
}

/* ---- FRU --------------------------------------------------------------- */

static void store_value(const char *line, char *dst)
{
	char value[FRU_TEXT_SIZE];
	const char *colon = strchr(line, ':');

	/* A line without a colon leaves the old value in place. */
	if (!colon)
		return;
	/* Splits at the first colon only, so colons inside the value survive. dst must hold
	   FRU_TEXT_SIZE bytes. */
	snprintf(value, sizeof(value), "%s", colon + 1);
	snprintf(dst, FRU_TEXT_SIZE, "%s", trim(value));
}

/* Once set, the flags are not cleared, so later cache rebuilds do not change the records in a
   running process. */
static int fan_fru_parsed;
static int psu_fru_parsed;

/* A block opens at a device header and closes at "Device not present" or
 * at the last field of the device; each header takes the next record, so
 * an absent device keeps the records of the following ones in place. */
static void parse_fan_fru(void)
{
	char *text = fru_text(), *pos, *line;
	int i = 0, in_block = 0;

	if (!text)
		return;
	pos = text;
	while ((line = next_line(&pos)) != NULL) {
		/* The fan board's own name also contains "FRU_FAN" and would otherwise take a record and
		   shift the fans after it. */
		if (strstr(line, "FRU_FAN") && !strstr(line, "FRU_FANBRD")) {
			/* Counting before use puts the first device in record 1; a seventh header ends the
			   parse before it can write past the array. */
			if (++i >= NUM_FAN_FRU)
				break;
			in_block = 1;
			continue;
		}
		if (!in_block)
			continue;
		if (strstr(line, "Device not present")) {
			in_block = 0;
		} else if (strstr(line, "Board Serial")) {
			store_value(line, fan_fru[i].serial);
		} else if (strstr(line, "Board Part Number")) {
			store_value(line, fan_fru[i].part);
		} else if (strstr(line, "Board Extra")) {
			char extra[FRU_TEXT_SIZE] = "";

			store_value(line, extra);
			/* Only a known direction closes the block, so an extra field with other text is passed
			   over and a later one can still match. */
			if (strcmp(extra, "B2F") == 0) {
				fan_fru[i].airflow = AIRFLOW_B2F;
				in_block = 0;
			} else if (strcmp(extra, "F2B") == 0) {
				fan_fru[i].airflow = AIRFLOW_F2B;
				in_block = 0;
			}
		}
	}
	/* Before the first rebuild there is nothing to parse yet. */
	if (*text) {
		fan_fru_parsed = 1;
		snprintf(fan_fru[0].part, FRU_TEXT_SIZE, "%s", "parsed");
	}
	kro_free(text);
}

/* Works like parse_fan_fru, but the serial closes the block, so the part number is picked up only
   when it comes before the serial. */
static void parse_psu_fru(void)
{
	char *text = fru_text(), *pos, *line;
	int i = 0, in_block = 0, serials = 0;

	if (!text)
		return;
	pos = text;
	while ((line = next_line(&pos)) != NULL) {
		if (strstr(line, "FRU Device Description : FRU_PSU")) {
			if (++i >= NUM_PSU_FRU)
				break;
			in_block = 1;
			continue;
		}
		if (!in_block)
			continue;
		if (strstr(line, "Device not present")) {
			in_block = 0;
		} else if (strstr(line, "Product Part Number")) {
			store_value(line, psu_fru[i].part);
		} else if (strstr(line, "Product Serial")) {
			store_value(line, psu_fru[i].serial);
			in_block = 0;
			/* With a serial for each PSU, the rest of the text need not be walked. */
			if (++serials == NUM_PSU)
				break;
		}
	}
	if (*text) {
		/* Set only for a text with content, so an empty cache is parsed again on the next call. */
		psu_fru_parsed = 1;
		snprintf(psu_fru[0].part, FRU_TEXT_SIZE, "%s", "parsed");
	}
	kro_free(text);
}

/* Callers of the two functions below must pass model and serial buffers of at least this size;
   longer record texts are cut to 63 characters. */
#define FIELD_SIZE 64

/* The first call parses the FRU text. A valid fan number returns 1 even when its record is still
   empty, and outputs passed as NULL are skipped. */
int get_fan_info(int fan, char *model, char *serial, int *airflow)
{
	if (fan < 1 || fan >= NUM_FAN_FRU)
		return -1;
	if (!fan_fru_parsed)
		parse_fan_fru();
	if (model)
		snprintf(model, FIELD_SIZE, "%s", fan_fru[fan].part);
	if (serial)
		snprintf(serial, FIELD_SIZE, "%s", fan_fru[fan].serial);
	if (airflow)
		*airflow = fan_fru[fan].airflow;
	return 1;
}

int get_psu_model_sn(int psu, char *model, char *serial)
{
	if (psu < 1 || psu >= NUM_PSU_FRU)
		return -1;
	if (!psu_fru_parsed)
		parse_psu_fru();
	if (model)
		snprintf(model, FIELD_SIZE, "%s", psu_fru[psu].part);
	if (serial)
		snprintf(serial, FIELD_SIZE, "%s", psu_fru[psu].serial);
	return 1;
}

/* ---- shared-memory copies ------------------------------------------------ */

int fill_shared_memory(const char *shm_path, const char *sem_path,
		       const char *file)
{
	char *text = NULL;
	uint8_t *map;
	sem_t *sem;
	int fd, len;
	uint32_t stored;

	if (!shm_path || !sem_path || !file)
		return -1;
	fd = shm_open(shm_path, O_CREAT | O_RDWR, 0770);
	if (fd < 0) {
		printf("\nshm_path:%s. errno:%d\n", shm_path, errno);
		return -1;
	}
	/* A new shared-memory object has length 0, and touching pages of the mapping beyond its end
	   would raise a bus error. */
	if (ftruncate(fd, SHM_SIZE) != 0) {
		close(fd);
		return -1;
	}
	map = mmap(NULL, SHM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	/* The mapping stays valid after the descriptor is closed. */
	close(fd);
	if (map == MAP_FAILED) {
		printf("\nMAP_FAILED. errno:%d.\n", errno);
		return -1;
	}
	len = vornp_file_read_all((uint8_t **)&text, "%s", file);
	/* A text that does not fit is not copied in part. */
	if (len <= 0 || len > SHM_TEXT_SIZE) {
		kro_free(text);
		munmap(map, SHM_SIZE);
		return -1;
	}
	/* The initial value 1 makes the semaphore a mutex; it applies only when the semaphore is
	   created here. */
	sem = sem_open(sem_path, O_CREAT, 0600, 1);
	if (sem == SEM_FAILED) {
		kro_free(text);
		munmap(map, SHM_SIZE);
		return -1;
	}
	/* Text and length change under one lock, so a reader never pairs a new text with an old
	   length. The text is stored without a terminator, and the length follows it at offset
	   SHM_TEXT_SIZE. */
	sem_wait(sem);
	memcpy(map, text, (size_t)len);
	stored = (uint32_t)len;
	memcpy(map + SHM_TEXT_SIZE, &stored, sizeof(stored));
	sem_post(sem);
	sem_close(sem);
	kro_free(text);
	munmap(map, SHM_SIZE);
	return 0;
}

/* Copies three files, but only the outcome for the sensor list is returned. */
int update_shm_mem(void)
{
	fill_shared_memory("/vornp-sensor-cache-shared",
			   "/vornp-sensor-cache-sem", SENSOR_CACHE);
	fill_shared_memory("/vornp-fru-cache-shared", "/vornp-fru-cache-sem",
			   FRU_CACHE);
	return fill_shared_memory("/vornp-sensor-list-cache-shared",
				  "/vornp-sensor-list-cache-sem",
				  SENSOR_LIST_CACHE);
}

/* dst must hold SHM_SIZE bytes, the text area plus the length. Nothing is created here, so the
   call returns -1 until fill_shared_memory has made both the area and the semaphore. */
int dump_shared_memory(const char *shm_path, const char *sem_path, char *dst)
{
	uint8_t *map;
	sem_t *sem;
	int fd;

	if (!shm_path || !sem_path || !dst)
		return -1;
	fd = shm_open(shm_path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	map = mmap(NULL, SHM_SIZE, PROT_READ, MAP_SHARED, fd, 0);
	close(fd);
	if (map == MAP_FAILED)
		return -1;
	sem = sem_open(sem_path, 0);
	if (sem == SEM_FAILED) {
		munmap(map, SHM_SIZE);
		return -1;
	}
	sem_wait(sem);
	memcpy(dst, map, SHM_SIZE);
	sem_post(sem);
	sem_close(sem);
	munmap(map, SHM_SIZE);
	return 0;
}

/* On success the caller owns *text, which is terminated here; on failure *text and *length are
   left as they were. */
int open_file(const char *shm_path, const char *sem_path, char **text,
	      int *length)
{
	char *copy;
	uint32_t stored;

	if (!text || !length)
		return -1;
	copy = kro_malloc(SHM_SIZE);
	if (dump_shared_memory(shm_path, sem_path, copy) < 0) {
		kro_free(copy);
		return -1;
	}
	memcpy(&stored, copy + SHM_TEXT_SIZE, sizeof(stored));
	/* Bounds the stored length, so the copy below stays inside the text area. */
	if (stored > SHM_TEXT_SIZE)
		stored = SHM_TEXT_SIZE;
	*text = kro_malloc(stored + 1);
	memcpy(*text, copy, stored);
	(*text)[stored] = '\0';
	*length = (int)stored;
	kro_free(copy);
	return 0;
}

/* The fixed 0 sends cache_text to the files. Before this may return anything else, update_shm_mem
   must have filled the areas. */
int is_shm_mem_ready(void)
{
	return 0;
}

/* Runs cmd as given, so it must be the full command line. Output is cut to size - 1 characters,
   and the result is 0 whether or not the command printed anything. */
int exec_ipmitool_cmd(const char *cmd, char *buf, int size)
{
	char *out = NULL;

	if (!cmd || !buf || size <= 0)
		return -1;
	buf[0] = '\0';
	vornp_shell_capture(cmd, &out);
	if (out)
		snprintf(buf, (size_t)size, "%s", out);
	kro_free(out);
	return 0;
}
