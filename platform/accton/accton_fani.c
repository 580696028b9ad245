/* Fans of an Accton board from its accton_fans table. */
#include "accton_common.h"

/* The lower rotor speed of a two-rotor fan. */
int accton_fan_rotor_rpm(int fid, int *rpm)
{
	int front = 0, rear = 0;

	/* Both rotors must be readable; otherwise *rpm keeps the caller's value. Front 9000 and rear
	   8700 give 8700, so a slowing rotor is not hidden by the other. */
	if (accton_fans.attr_read("front_speed_rpm", fid, &front) < 0 ||
	    accton_fans.attr_read("rear_speed_rpm", fid, &rear) < 0)
		return VORNP_STATUS_E_INTERNAL;
	*rpm = front < rear ? front : rear;
	return VORNP_STATUS_OK;
}

static int chassis_fan_info(int fid, vornp_fan_info_t *info)
{
	const struct accton_fan_board *b = &accton_fans;
	int value = 0;

	if (b->attr_read("present", fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	/* An empty slot is a valid answer, not an error: the present bit stays unset, and fault,
	   direction and speed are not read. */
	if (value == 0)
		return VORNP_STATUS_OK;
	info->status |= ACC_FAN_PRESENT;

	if (b->attr_read("fault", fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	if (value > 0)
		info->status |= ACC_FAN_FAILED;

	if (b->attr_read("direction", fid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	if (b->direction_set_is_b2f)
		info->status |= value ? ACC_FAN_B2F : ACC_FAN_F2B;
	else
		info->status |= value ? ACC_FAN_F2B : ACC_FAN_B2F;
	return b->speed_read(fid, info);
}

static int psu_fan_info(int pid, vornp_fan_info_t *info)
{
	const struct accton_fan_board *b = &accton_fans;
	int type, value = 0;

	info->status |= ACC_FAN_PRESENT;
	/* The airflow does not depend on pid: the type of PSU 1 decides, or that of PSU 2 when the
	   first gives 0. */
	type = b->psu_type(1);
	if (type == 0)
		type = b->psu_type(2);
	info->status |= b->psu_airflow(type);

	/* A failed PMBus read only leaves its own fields as they were; the call still returns OK. */
	if (b->psu_pmbus_get(pid, "psu_fan1_fault", &value) == 0 && value > 0)
		info->status |= ACC_FAN_FAILED;
	if (b->psu_pmbus_get(pid, "psu_fan1_speed_rpm", &value) == 0) {
		info->rpm = value;
		info->percentage = accton_percent(value, b->psu_rpm_per_percent);
	}
	return VORNP_STATUS_OK;
}

int vornp_fani_info_get(vornp_oid_t id, vornp_fan_info_t *info)
{
	const struct accton_fan_board *b = &accton_fans;
	int fid = vornp_board_fan_row(id, b->rows, b->count, info);

	if (fid < 0)
		return fid;
	/* Indices run on from chassis fans to supply fans: with chassis_count 6, fid 6 is a chassis
	   fan and fid 7 becomes pid 1. */
	if (fid <= b->chassis_count)
		return chassis_fan_info(fid, info);
	return psu_fan_info(fid - b->chassis_count, info);
}

int vornp_fani_percentage_set(vornp_oid_t id, int p)
{
	const struct accton_fan_board *b = &accton_fans;
	int fid = ACC_OID_INDEX(id);

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_FAN || p == 0)
		return VORNP_STATUS_E_INVALID;
	/* The duty file carries no fan index, so requests for different chassis fans all write the
	   same file. */
	if (fid >= 1 && fid <= b->chassis_count) {
		if (b->duty_write(b->duty_path, p) < 0) {
			ACC_ERROR("Unable to write data to file (%s)\r\n",
				  b->duty_path);
			return VORNP_STATUS_E_INTERNAL;
		}
		return VORNP_STATUS_OK;
	}
	if (fid == b->chassis_count + 1 || fid == b->chassis_count + 2)
		return b->psu_duty_set(fid - b->chassis_count, p);
	return VORNP_STATUS_E_INVALID;
}

int vornp_fani_rpm_set(vornp_oid_t id, int rpm)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}
