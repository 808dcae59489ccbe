// What a service below the demos may do with the x87 unit: its calling
// convention lets it use every x87 register. Eight loads reach all of them,
// MM0 among them, whatever the stack top; without a save around the service,
// MM0 would come back holding a constant's mantissa.
#pragma once

inline void useTheX87Unit() {
  asm volatile(
      "fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
      "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
      "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)" ::
          : "memory");
}
