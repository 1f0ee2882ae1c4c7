/* The digital-audio library that dravik plays through: a mixer of up to 32 voices, each a
 * sample played from memory at its own rate and volume, with a real sound device or an
 * offline renderer behind it. It is a shared library ("libsos9503.so") that the program loads
 * at run time and binds function by function by name.
 *
 * Every function returns a 32-bit error code, 0 for success, whose text sosGetErrorString
 * gives. Driver and sample handles are 16-bit. All functions are called from one thread (the
 * program's main thread); the mixer runs on the audio thread and takes its commands through a
 * lock-free queue. */
#ifndef DRAVIK_SOUNDLIB_SOS_H
#define DRAVIK_SOUNDLIB_SOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t SosError;
typedef uint16_t SosHandle;

/* Error codes. Codes with a payload carry it in their low 16 bits. */
enum {
  SOS_OK = 0,
  SOS_ERR_NOT_INITIALIZED = 0x010000, /* a call out of order */
  SOS_ERR_ALREADY_INITIALIZED = 0x020000,
  SOS_ERR_NO_DRIVER = 0x030000,   /* no such driver id, or no output device */
  SOS_ERR_DEVICE_BUSY = 0x040000, /* the output device cannot be opened */
  SOS_ERR_BAD_RECORD = 0x050000,  /* a record with values the library cannot use */
  SOS_ERR_BAD_HANDLE = 0x060000,
  SOS_ERR_NO_VOICE = 0x070000,     /* all 32 voices are sounding */
  SOS_ERR_QUEUE_FULL = 0x080000,   /* the audio thread has not taken its commands */
  SOS_ERR_NO_SERVER = 0x090000,    /* the JACK output was asked for and no JACK server runs */
  SOS_ERR_FORMAT = 0x1C0000,       /* | capability word: a wanted format is missing */
  SOS_ERR_LOAD_LIBRARY = 0x390000, /* the program could not load this library */
};

/* Driver ids. */
enum {
  SOS_DRIVER_OFFLINE = 1, /* renders into memory when asked: sosDIGIRender */
  SOS_DRIVER_DEVICE = 2,  /* the platform's default audio output */
};

/* The driver record: SOS_DRIVER_RECORD_SIZE bytes, little-endian fields at byte offsets. */
#define SOS_DRIVER_RECORD_SIZE 128
#define SOS_DR_ID 0            /* 16-bit driver id */
#define SOS_DR_CAPABILITIES 76 /* 16-bit formats the driver offers (SOS_FORMAT_*) */
#define SOS_DR_FORMAT 78       /* 16-bit format wanted */
#define SOS_DR_WINDOW 86       /* 32-bit window id, repeated at 90 */
#define SOS_DR_WINDOW2 90
#define SOS_DR_LATENCY_MS 104   /* 16-bit: the program asks 250 (16-bit) or 120 (8-bit) */
#define SOS_DR_BITS 106         /* 16-bit: 16 */
#define SOS_DR_VOICE_BITS 108   /* 16-bit: 12 */
#define SOS_DR_BUFFER_BYTES 110 /* 16-bit: bytes of one output block; 1024 = 256 frames */
#define SOS_DR_FLAGS 112        /* 16-bit: 1 */
#define SOS_DR_RATE 114         /* 32-bit output rate, filled in by sosDIGIInitDriver */
#define SOS_DR_OUTPUT 118       /* 16-bit: which output the device driver plays through */

/* The device driver's outputs (SOS_DR_OUTPUT). Automatic takes a JACK server when one answers
 * (it never starts one), else SDL's output. */
enum {
  SOS_OUTPUT_AUTO = 0,
  SOS_OUTPUT_SDL = 1,
  SOS_OUTPUT_JACK = 2,
};

#define SOS_FORMAT_8BIT 0x01  /* samples are 8-bit unsigned mono */
#define SOS_FORMAT_16BIT 0x02 /* samples are 16-bit signed mono */
#define SOS_FORMAT_PCM 0x08
#define SOS_FORMAT_MONO 0x20   /* mono output */
#define SOS_FORMAT_STEREO 0x40 /* stereo output */

/* The start-sample record: SOS_SAMPLE_RECORD_SIZE bytes, 32-bit little-endian fields. */
#define SOS_SAMPLE_RECORD_SIZE 300
#define SOS_SR_DATA 0     /* signed distance in bytes from the record to the PCM data */
#define SOS_SR_LENGTH 16  /* length of the PCM data in bytes */
#define SOS_SR_VOLUME 48  /* left level in the low 16 bits, right in the high; 0x7FFF = unity */
#define SOS_SR_RATE 56    /* playback rate in frames per second */
#define SOS_SR_RECORD 252 /* the record's own distance from itself: 0 */

#define SOS_MAX_VOICES 32

/* Detection: the directory names where drivers live; it is kept, not used. */
SosError sosDIGIDetectInit(uint16_t driverId, const char* directory);
SosError sosDIGIDetectFindFirst(uint8_t* driverRecord);
SosError sosDIGIDetectUnInit(void);

SosError sosDIGIInitSystem(uint32_t flags, const char* directory);
SosError sosDIGIUnInitSystem(void);
/* The timer system the program starts beside the mixer; answers 0. */
SosError sosTIMERInitSystem(uint32_t rate);
SosError sosTIMERUnInitSystem(void);

/* Opens the driver the record names in the record's format. */
SosError sosDIGIInitDriver(uint8_t* driverRecord, SosHandle* driver);
SosError sosDIGIUnInitDriver(SosHandle driver);
/* The window whose focus the output follows; 0 for none. */
SosError sosDIGISetActiveWindow(SosHandle driver, uint32_t window);

/* Starts the sample the record describes; the sample handle's low byte is its voice. The
 * record and its data must stay in place while the sample sounds. */
SosError sosDIGIStartSample(SosHandle driver, const uint8_t* sampleRecord, SosHandle* sample);
/* Stops the voice of the handle's low byte, with a short fade instead of a click. */
SosError sosDIGIStopSample(SosHandle driver, SosHandle sample);
SosError sosDIGIStopAllSamples(SosHandle driver);
/* The number of voices sounding: started, and neither stopped nor run to their end. */
uint32_t sosDIGISamplesPlaying(SosHandle driver);

/* A readable text for every code this library returns. */
const char* sosGetErrorString(SosError error);

/* Offline driver only: renders `frames` frames of 16-bit output (interleaved when stereo)
 * into `out`. Calls made between two renders take effect at the start of the next. */
SosError sosDIGIRender(SosHandle driver, int16_t* out, uint32_t frames);

/* Timing. A start or stop is due at a time in nanoseconds: for the device driver on the
 * system's monotonic clock (CLOCK_MONOTONIC), for the offline driver on the caller's own time
 * line, the one sosDIGIRenderAt counts. It sounds on the output frame of its due time plus
 * the driver's constant latency (sosDIGIGetLatency): a call that comes late by less than the
 * latency less one block changes nothing in the sound. */
#define SOS_TIME_NOW INT64_MIN
/* The due time of the starts and stops that follow; SOS_TIME_NOW, the setting at start-up,
 * takes the moment of each call (the device driver) or the next render's first frame (the
 * offline driver). */
SosError sosDIGISetTime(SosHandle driver, int64_t dueNs);
/* Offline driver only: renders like sosDIGIRender a block whose first frame is at `timeNs`
 * on the caller's time line; starts and stops land on the frames of their due times. */
SosError sosDIGIRenderAt(SosHandle driver, int16_t* out, uint32_t frames, int64_t timeNs);
/* The constant latency in frames from a due time to its frame; 0 for no such driver. */
uint32_t sosDIGIGetLatency(SosHandle driver);
/* Frames from an output frame to the moment it is heard. The JACK output: the largest playback
 * latency the server reports for its ports (the ports they are connected to and what lies
 * behind them), updated whenever the server recomputes it. SDL: one block, the one that plays
 * while the next is rendered. 0 for the offline driver and no such driver. A due time sounds
 * sosDIGIGetLatency plus this many frames after it. */
uint32_t sosDIGIGetOutputLatency(SosHandle driver);

/* How the device driver's output fares. */
typedef struct SosOutputStatus {
  uint32_t output;    /* SOS_OUTPUT_SDL or SOS_OUTPUT_JACK; 0 for the offline driver */
  uint32_t rate;      /* frames per second */
  uint32_t period;    /* frames of one block (JACK: of one cycle) */
  uint32_t keyFrames; /* frames from a start or stop at SOS_TIME_NOW to its frame, at most */
  uint32_t lost;      /* 1 while the output is gone (its server stopped): silent, reconnecting */
  uint32_t losses;    /* how often it was lost */
  uint32_t xruns;     /* cycles the server reported late (JACK) */
} SosOutputStatus;
SosError sosDIGIGetOutputStatus(SosHandle driver, SosOutputStatus* status);

#ifdef __cplusplus
}
#endif

#endif
