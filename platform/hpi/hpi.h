#ifndef QMR_PLATFORM_HPI_H
#define QMR_PLATFORM_HPI_H
/* Host porting layer stand-in (see hpi.c). */
#ifdef __cplusplus
extern "C" {
#endif
#define HPI_STANDIN_VERSION 1
int hpi_interface_version(void);
int hpi_initialize(void);
#ifdef __cplusplus
}
#endif
#endif
