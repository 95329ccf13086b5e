/* The kit's dispatch program, laid out the way a game is: the main loop
   waits for each frame, then runs the frame's tasks from a table of routine
   pointers; the object task runs every object's handler through the
   object's own pointer, each handler's state machine is a switch that the
   compiler makes a jump table of, and the states call their effects
   through a table too. From its start alone a build reaches the main loop
   and no more: every task, handler, case and effect is reached through a
   pointer, and the interrupt's entry from the vector in ROM. The work fills
   most of a frame (about 70 per cent), so that what runs compiled and what
   is interpreted shows in the frame's cost. */
#include "board_guest.h"

/* Every build also compiles from the exception vectors' addresses 0x100 to
   0x1400, which hold the vectors' code in the game's layout; the kit's
   vectors are in ROM, and those addresses would fall inside this program's
   routines. Zeros, which no build compiles, fill them instead. */
__asm__(".text\n.space 0x1400\n");

struct dispatch_results {
    uint32_t booted;    /* 0xB007ED once main runs */
    uint32_t frames;    /* frames whose tasks all ran */
    uint32_t vblanks;
    uint32_t checksum;  /* of every object, after each frame */
};

__attribute__((section(".results"))) volatile struct dispatch_results results;

#define OBJECTS 40
#define PASSES 120  /* each object's handler runs this many times a frame */
#define CELLS 64

struct object {
    void (*handler)(struct object*);
    uint32_t state, timer, kind;
    int32_t x, y, vx, vy;
    uint32_t hp, acc;
};

static struct object objects[OBJECTS];
static uint32_t grid[CELLS];
static uint32_t noise = 1;
static uint32_t inputs;

static uint32_t next_noise(void)
{
    noise = noise * 1664525u + 1013904223u;
    return noise >> 8;
}

/* Effects, called through their table by the states. */
static void effect_spark(struct object* o, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        grid[(o->x + i) & (CELLS - 1)] += o->acc ^ i;
}
static void effect_shake(struct object* o, uint32_t n)
{
    o->vx = (o->vx * 7 + (int32_t)n) >> 3;
    o->vy = (o->vy * 5 - (int32_t)n) >> 2;
}
static void effect_heal(struct object* o, uint32_t n)
{
    o->hp = o->hp + n > 200 ? 200 : o->hp + n;
}
static void effect_score(struct object* o, uint32_t n)
{
    uint32_t s = o->acc;
    for (uint32_t i = 0; i < 8; i++)
        s = (s << 3 | s >> 29) + n + i;
    o->acc = s;
}
static void (*const effects[])(struct object*, uint32_t) = {effect_spark, effect_shake, effect_heal, effect_score};

static void step_motion(struct object* o)
{
    o->x += o->vx;
    o->y += o->vy;
    if (o->y < 0) {
        o->y = 0;
        o->vy = -o->vy;
    }
}

/* One handler per kind of object; the state machine's cases differ in
   their work and in where they go next. */
static __attribute__((noinline)) void fighter(struct object* o)
{
    o->timer++;
    switch (o->state) {
    case 0: /* standing */
        o->vx = (int32_t)(inputs & 3) - 1;
        if ((o->timer & 7) == 0) o->state = 1 + (next_noise() & 3);
        break;
    case 1: /* walking */
        step_motion(o);
        if (o->timer & 16) o->state = 2;
        break;
    case 2: /* jumping */
        o->vy += 2;
        step_motion(o);
        if (o->y == 0) o->state = 3;
        break;
    case 3: /* punching */
        effects[o->acc & 3](o, o->timer & 15);
        o->state = (o->timer & 1) ? 4 : 0;
        break;
    case 4: /* kicking */
        effects[(o->acc >> 2) & 3](o, 9);
        o->state = 5;
        break;
    case 5: /* hit */
        o->hp -= o->hp > 3 ? 3 : o->hp;
        o->state = o->hp ? 6 : 7;
        break;
    case 6: /* recovering */
        effect_heal(o, 1);
        o->state = 0;
        break;
    case 7: /* down */
        o->hp = 100;
        o->state = 0;
        break;
    default:
        o->state = 0;
        break;
    }
    for (uint32_t i = 0; i < 24; i++)
        o->acc = (o->acc ^ (uint32_t)o->x) * 31u + i + o->state;
}

static __attribute__((noinline)) void projectile(struct object* o)
{
    switch (o->state) {
    case 0: o->vx = 3; o->state = 1; break;
    case 1: step_motion(o); if (o->x > 400) o->state = 2; break;
    case 2: effects[0](o, 6); o->state = 3; break;
    case 3: o->x = 0; o->state = 4; break;
    case 4: o->vy = -(int32_t)(next_noise() & 7); o->state = 5; break;
    case 5: step_motion(o); o->state = 6; break;
    case 6: effects[3](o, o->x & 31); o->state = 0; break;
    default: o->state = 0; break;
    }
    for (uint32_t i = 0; i < 20; i++)
        o->acc += (o->acc >> 3) ^ ((uint32_t)o->y + i);
}

static __attribute__((noinline)) void spark(struct object* o)
{
    switch (o->timer++ % 6) {
    case 0: effects[0](o, 4); break;
    case 1: effects[1](o, 2); break;
    case 2: grid[o->acc & (CELLS - 1)]++; break;
    case 3: effects[3](o, 5); break;
    case 4: o->acc = o->acc * 3 + 1; break;
    default: effects[2](o, 1); break;
    }
    for (uint32_t i = 0; i < 28; i++)
        o->acc = (o->acc << 1 | o->acc >> 31) ^ grid[i & (CELLS - 1)];
}

static __attribute__((noinline)) void camera(struct object* o)
{
    int32_t sx = 0, sy = 0;
    for (uint32_t i = 0; i < OBJECTS; i++) {
        sx += objects[i].x;
        sy += objects[i].y;
    }
    o->x = sx / OBJECTS;
    o->y = sy / OBJECTS;
    switch (o->state) {
    case 0: case 1: case 2: case 3: case 4: case 5:
        o->state++;
        break;
    default:
        effects[1](o, (uint32_t)o->x & 7);
        o->state = 0;
        break;
    }
}

static void (*const handlers[])(struct object*) = {fighter, projectile, spark, camera};

/* The frame's tasks. */
static void task_inputs(void)
{
    inputs = REG8(INPUTS + 0x08) | REG8(INPUTS + 0x0C) << 8;
}

static void task_objects(void)
{
    for (uint32_t p = 0; p < PASSES; p++)
        for (uint32_t i = 0; i < OBJECTS; i++)
            objects[i].handler(&objects[i]);
}

static void task_collide(void)
{
    for (uint32_t i = 0; i < OBJECTS; i++)
        for (uint32_t j = i + 1; j < OBJECTS; j += 3) {
            int32_t d = objects[i].x - objects[j].x;
            if (d < 0) d = -d;
            if (d < 4 && objects[i].kind == 0) objects[i].state = 5;
        }
}

static void task_grid(void)
{
    for (uint32_t i = 0; i < CELLS; i++)
        grid[i] = (grid[i] >> 1) + (grid[(i + 1) & (CELLS - 1)] >> 2);
}

static void task_checksum(void)
{
    uint32_t s = 0;
    for (uint32_t i = 0; i < OBJECTS; i++)
        s = (s * 33u) ^ objects[i].acc ^ objects[i].state ^ (uint32_t)objects[i].x;
    results.checksum = s;
}

static void (*const tasks[])(void) = {task_inputs, task_objects, task_collide, task_grid, task_checksum};

void guest_interrupt(void)
{
    uint32_t pending = REG8(SYSREG + 0x18);
    if (pending & 0x01)
        results.vblanks++;
    REG8(SYSREG + 0x18) = (uint8_t)pending;
}

int main(void)
{
    for (uint32_t i = 0; i < OBJECTS; i++) {
        objects[i].kind = i % 4 == 3 && i != OBJECTS - 1 ? 2 : i < 8 ? 0 : i == OBJECTS - 1 ? 3 : 1;
        objects[i].handler = handlers[objects[i].kind];
        objects[i].x = (int32_t)(i * 10);
        objects[i].hp = 100;
        objects[i].acc = i;
    }
    REG8(SYSREG + 0x14) = 0x01; /* the vertical blank only */
    results.booted = 0xB007ED;
    enable_interrupts();
    for (;;) {
        uint32_t seen = results.vblanks;
        while (results.vblanks == seen) {
        }
        for (uint32_t t = 0; t < sizeof tasks / sizeof tasks[0]; t++)
            tasks[t]();
        results.frames++;
    }
}
