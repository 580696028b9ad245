#pragma once
/* Internal declarations of the Celestica Questone 2A board module. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vornp/board.h>
#include <vornp/vornplib.h>

/* Board functions and tables named for the core library are exported, but
 * the board's own calls and references stay within this library. */
#define BOARD_EXPORT __attribute__((visibility("protected")))

#define QS2A_MODULE "x86_64_cel_questone_2a"

VORNP_BOARD_MODULE_DECLARE(x86_64_cel_questone_2a);

#define QS2A_LOG_ERROR(fmt, ...)                                               \
	KRO_LOG_ERROR(&__kro_log_x86_64_cel_questone_2a__,                     \
		      "[" QS2A_MODULE "] " fmt, ##__VA_ARGS__)

#define NUM_THERMAL 13
#define NUM_LISTED_THERMAL 9
#define NUM_FAN 6
#define NUM_CHASSIS_FAN 4
#define NUM_PSU 2
#define NUM_LED 8
#define NUM_PORT 56
#define NUM_SFP 48

/* Static fan rows, row index = fan index. */
extern BOARD_EXPORT vornp_fan_info_t f_info[];

#define SYS_CPLD_DIR "/sys/devices/platform/sys_cpld/"
#define PORT_ATTR_DIR "/sys/devices/platform/questone2a/"
#define CPLD_PSU_REG 0xA160
#define PSU1_ABSENT_BIT 5
#define PSU1_POWER_BIT 3
#define PSU2_ABSENT_BIT 4
#define PSU2_POWER_BIT 2

/* Board functions */
extern BOARD_EXPORT uint8_t psu_status;
extern BOARD_EXPORT char command[256];
extern BOARD_EXPORT FILE *fp;

BOARD_EXPORT int read_register(int reg);
BOARD_EXPORT int get_led_status(int led);
BOARD_EXPORT int get_psu_status(int psu);
BOARD_EXPORT int read_device_node_binary(const char *path, char *buf, int size,
			    int expected);
BOARD_EXPORT int read_device_node_string(const char *path, char *buf, int len,
			    int expected);
BOARD_EXPORT char *cel_questone_2a_sfp_qsfp_get_port_path(int port);

/* BMC data cache */
#define FRU_CACHE "/tmp/vornp-fru-cache.txt"
#define FRU_CACHE_TMP "/tmp/vornp-fru-cache.tmp"
#define SENSOR_LIST_CACHE "/tmp/vornp-sensor-list-cache.txt"
#define SENSOR_LIST_CACHE_TMP "/tmp/vornp-sensor-list-cache.tmp"
#define SENSOR_CACHE "/tmp/vornp-sensor-cache.txt"
#define INTERVAL_FILE "/var/opt/interval_time.txt"
#define SHM_TEXT_SIZE 16384
#define SHM_SIZE (SHM_TEXT_SIZE + 4)
#define FRU_TEXT_SIZE 256
#define NUM_FAN_FRU 7
#define NUM_PSU_FRU 3

enum { AIRFLOW_UNKNOWN = 0, AIRFLOW_B2F = 4, AIRFLOW_F2B = 8 };

BOARD_EXPORT int is_cache_exist(void);
BOARD_EXPORT int create_cache(void);
BOARD_EXPORT char *read_tmp_cache(const char *cmd, const char *path);
BOARD_EXPORT int get_sensor_info(int index, int *reading, int *t1, int *t2, int *t3);
BOARD_EXPORT int get_fan_speed(int index, int *percentage, int *rpm);
BOARD_EXPORT int get_psu_info(int psu, int *vin, int *vout, int *pin, int *pout, int *iin,
		 int *iout);
BOARD_EXPORT int get_fan_info(int fan, char *model, char *serial, int *airflow);
BOARD_EXPORT int get_psu_model_sn(int psu, char *model, char *serial);
BOARD_EXPORT char *trim(char *text);
BOARD_EXPORT void array_trim(const char *src, char *dst);
BOARD_EXPORT int fill_shared_memory(const char *shm_path, const char *sem_path,
		       const char *file);
BOARD_EXPORT int update_shm_mem(void);
BOARD_EXPORT int dump_shared_memory(const char *shm_path, const char *sem_path,
		       char *dst);
BOARD_EXPORT int open_file(const char *shm_path, const char *sem_path, char **text,
	      int *length);
BOARD_EXPORT int is_shm_mem_ready(void);
BOARD_EXPORT int exec_ipmitool_cmd(const char *cmd, char *buf, int size);

/* A sensor-list reading by sensor name: 0 and the value and thresholds in
 * thousandths when the BMC gave a value, -1 when it did not. A threshold
 * the BMC leaves out reads as 0. */
int qs2a_sensor_reading(const char *name, int *reading, int *t1, int *t2,
			int *t3);
extern const char *const qs2a_temp_sensor_names[NUM_THERMAL + 1];
