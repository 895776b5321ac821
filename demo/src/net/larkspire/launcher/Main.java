package net.larkspire.launcher;

import java.util.Arrays;

/**
 * The demo Java launcher: what the native launcher starts in its own process.
 * It shows what it was given and ends. With the argument "--exit-at-once" (or
 * the property larkspire.demo.exitAtOnce) it ends before doing anything, which
 * is what the start-up benchmark times.
 */
public class Main {
    public static void main(String[] args) {
        if (Boolean.getBoolean("larkspire.demo.exitAtOnce") || Arrays.asList(args).contains("--exit-at-once")) {
            return;
        }
        System.out.println("Larkspire demo launcher running with arguments: " + String.join(" ", args));
        System.out.println("  working directory: " + System.getProperty("user.dir"));
        System.out.println("  runtime: " + System.getProperty("java.home") + " (" + System.getProperty("java.version") + ")");
    }
}
